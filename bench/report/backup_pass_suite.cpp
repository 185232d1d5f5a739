// The backup pass over log directories of 10 to 10,000 entries: every entry
// a backup (all but the newest deleted), or other files and one backup.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "logging/backup_name.hpp"
#include "logging/backup_pass.hpp"
#include "logging/settings.hpp"
#include "platform/file_system.hpp"
#include "platform/wall_clock_now.hpp"
#include "report/names.hpp"
#include "report/rounds.hpp"
#include "report/scratch.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

namespace report {
namespace {

namespace fs = std::filesystem;
using bench::printRow;
using bench::printSeries;
using bench::ratios;
using bench::secondsOf;

// The timed pass follows the installed limits on count, age and compression. The check after each
// full pass expects exactly one entry left, so installed settings that keep more backups end the
// report there.
const logging::BackupRules installedRules{
    logging::installedLogFileSettings.backupsKept,
    logging::installedLogFileSettings.ageLimitDays,
    logging::installedLogFileSettings.compressBackups,
};

void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(fd);
}

// `count` compressed backups, stamped within the last 25 days. Each holds a
// byte: the pass deletes empty backups, which hold no record, before ranking.
void fillWithBackups(const fs::path& dir, int count, std::chrono::system_clock::time_point now) {
    // The 25 days are divided evenly: 10 backups lie 2.5 days apart (216,000,000 ms), 10,000 lie
    // 216 seconds apart. `count` must be above 0, since it is the divisor.
    const auto step = std::chrono::milliseconds{std::chrono::hours{24 * 25}} / count;
    for (int i = 0; i < count; ++i) {
        // Counting from `i + 1` puts the newest backup one step before `now` and the oldest about
        // 25 days before it. With a count of 1 the step is the whole span, so the single backup is
        // 25 days old.
        const fs::path path =
            dir / (logging::makeBackupName("log", ".log", now - step * (i + 1)) + ".gz");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A backup that could not be written would leave a smaller directory than the row names,
        // so the report ends instead of timing it.
        if (fd < 0 || ::write(fd, "x", 1) != 1) {
            (void)std::fprintf(stderr, "cannot make %s\n", path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

}  // namespace

// Times two cases for each count and prints their series, the rows of the largest count and the
// growth from the count before it. The directories with other files are made once and used in
// every round, while those full of backups are made anew, because the pass empties them.
void runBackupPassSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    const auto& work = context.work;
    bench::printSection("Backup pass");
    // The directory is held by pointer, so a Case can move as the vector grows while its Scratch
    // stays where it is.
    struct Case {
        int count;
        std::unique_ptr<Scratch> others;  // count - 1 other files and one backup
        std::vector<double> allMs;        // every entry a backup; all but one go
        std::vector<double> othersMs;
    };
    std::vector<Case> cases;
    // Read once for the whole suite: file names and passes share this time, so the backups' ages
    // are the same in every round however long the rounds take.
    const auto now = platform::wallClockNow();
    for (const int count : plan.backupCounts) {
        auto others = std::make_unique<Scratch>(work);
        // Starts at 1 to leave room for the backup: a count of 10 makes nine text files and one
        // backup, ten entries in all.
        for (int i = 1; i < count; ++i) {
            touch(others->path() / (numbered("other-", i) + ".txt"));
        }
        fillWithBackups(others->path(), 1, now);
        cases.push_back({count, std::move(others), {}, {}});
    }
    auto& files = platform::posixFileSystem();
    // Passes with no rotation behind them: every backup goes by its name.
    logging::LatestRotation noneMade{logging::noRotation};
    interleave(plan.backupRounds, cases, [&](Case& c) {
        {
            // Making and filling the directory stays outside the timed call, and so does the check
            // of what is left.
            const Scratch dir(work);
            fillWithBackups(dir.path(), c.count, now);
            const auto layout = logging::layoutOf((dir.path() / "log.log").string());
            c.allMs.push_back(secondsOf([&] {
                                  logging::runBackupPass(files, layout, installedRules, now,
                                                         noneMade);
                              }) *
                              1e3);
            if (std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}) != 1) {
                (void)std::fprintf(stderr, "the backup pass left more than one backup\n");
                std::exit(1);
            }
        }
        // Nothing is refilled here between rounds, so the directory must come out of a pass as it
        // went in for the rounds to be comparable.
        const auto layout = logging::layoutOf((c.others->path() / "log.log").string());
        c.othersMs.push_back(secondsOf([&] {
                                 logging::runBackupPass(files, layout, installedRules, now,
                                                        noneMade);
                             }) *
                             1e3);
    });
    for (const auto& c : cases) {
        printSeries("backup_all", c.count, c.allMs);
        printSeries("backup_others", c.count, c.othersMs);
    }
    // Relies on `plan.backupCounts` being non-empty and in ascending order; the growth rows below
    // compare the last two counts.
    const Case& largest = cases.back();
    const std::string n = std::to_string(largest.count);
    printRow("backup_ms_all", "backup pass over " + n + " backups (all but one deleted)", "ms",
             largest.allMs);
    printRow("backup_ms_others", "backup pass over " + n + " entries (other files, one backup)",
             "ms", largest.othersMs);
    if (cases.size() >= 2) {
        const Case& before = cases[cases.size() - 2];
        // The growth that n log n predicts, for the label only. The base of the logarithm cancels
        // out: from 1,000 to 10,000 entries it is 10 * 4 / 3, printed as 13.3. The smaller count
        // must be above 1, as log(1) is 0 and would be the divisor.
        char bound[32];
        (void)std::snprintf(
            bound, sizeof bound, "%.1f",
            largest.count * std::log(largest.count) / (before.count * std::log(before.count)));
        const std::string label = numbered("backup pass growth, ", before.count) + " to " + n +
                                  " backups (n log n: " + bound + "x)";
        printRow("backup_growth_all", label, "x", ratios(largest.allMs, before.allMs));
        printRow("backup_growth_others",
                 numbered("backup pass growth, ", before.count) + " to " + n + " entries", "x",
                 ratios(largest.othersMs, before.othersMs));
    }
}

}  // namespace report
