// A soak of the monitor's whole path: many passes of the real probes, the
// real logger, record layout and log file (with a 1 MB size limit, so that it
// rotates often), with no pause between passes. The probes' outputs change
// every few passes; most runs are answered in-process, and every 100th goes
// through the real process runner, so children and pipes are part of it.
//
// After the first rotations no descriptor, child process or resident memory
// may be gained, and at the end every record made since the newest backup
// began is in that backup or the log file, exactly once and in order: the
// older ones are pruned by design (one backup is kept).
//
// TALLOWFEN_SOAK_PASSES sets the number of passes (default 10000); the
// nightly-style run uses a million.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "fake_clock.hpp"
#include "file_test_support.hpp"
#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "monitor.hpp"
#include "platform/process_runner.hpp"
#include "probes.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using namespace testing_support;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own bookkeeping (ASan's quarantine of freed memory, TSan's
// shadow) grows by design; leaks there are the sanitizers' to find.
constexpr bool residentMemoryMeaningful = false;
#else
constexpr bool residentMemoryMeaningful = true;
#endif

// The output of `probe` in its state `state`: between 1 and 6 KB of lines,
// unique to the state, ending in a line feed.
std::string output(std::string_view probe, unsigned state) {
    std::string text(probe);
    text += " state " + std::to_string(state) + "\n";
    const std::size_t size = 1000 + (state * 7919U) % 5000;
    for (unsigned line = 0; text.size() < size; ++line) {
        text += "    |__ Port 00" + std::to_string(line % 8) + ": Dev " +
                std::to_string(state % 128) + ", If 0, Class=Hub, Driver=hub/4p, 480M\n";
    }
    return text;
}

struct Census {
    std::size_t descriptors = 0;
    std::size_t children = 0;
    std::size_t residentBytes = 0;
};

Census census() {
    Census c;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++c.descriptors;
            }
        }
        ::closedir(dir);
        --c.descriptors;  // the listing's own
    }
    for (const auto& task : listNames("/proc/self/task")) {
        std::ifstream in("/proc/self/task/" + task + "/children");
        for (std::string pid; in >> pid;) {
            ++c.children;
        }
    }
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    c.residentBytes = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return c;
}

struct Record {
    std::size_t length = 0;  // of the whole record
    std::string message;
};

// The records in `text`, each with its message less the final line feed.
// These messages are longer than the fill width, so a record is the prefix,
// the message without its final line feed, a space and a line feed.
std::vector<Record> recordsOf(std::string_view text) {
    constexpr std::string_view start = "\x1b[36mINFO\x1b[0m[";
    std::vector<Record> records;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.substr(at, start.size()) != start) {
            records.push_back({0, "<not a record start>"});
            return records;
        }
        const std::size_t body = text.find("] ", at) + 2;
        std::size_t next = text.find(std::string("\n").append(start), body);
        next = next == std::string_view::npos ? text.size() : next + 1;
        records.push_back({next - at, std::string(text.substr(body, next - body - 2))});
        at = next;
    }
    return records;
}

TEST(Soak, ManyPassesLeakNothingAndKeepEveryRecordInOrder) {
    const char* configured = std::getenv("TALLOWFEN_SOAK_PASSES");
    const unsigned passes = configured != nullptr
                                ? static_cast<unsigned>(std::strtoul(configured, nullptr, 10))
                                : 10000;
    const EnvGuard zone("TZ", "UTC0");
    setFakeClock(sys_days{2024y / 3 / 5} + 14h);

    const ScratchDir dir;
    const std::string path = dir / "log/log.log";
    const logging::LogFileSettings settings{
        .filePath = path,
        .sizeLimitMegabytes = 1,
        .ageLimitDays = 31,
        .backupsKept = 1,
        .localTimeInNames = false,
        .compressBackups = true,
    };
    auto file = std::make_unique<logging::RotatingLogFile>(settings, &fakeClock);
    logging::RotatingLogFile& logFile = *file;
    const platform::UniqueFd failures(::memfd_create("failures", MFD_CLOEXEC));
    logging::LevelLogger log(
        std::make_unique<logging::TextFormatter>(logging::installedFormatSettings), std::move(file),
        logging::LogLevel::info, &fakeClock, failures.get());

    // The probes' states move on every 3rd and every 5th pass.
    unsigned pass = 0;
    unsigned calls = 0;
    unsigned realRuns = 0;
    const auto runner = [&](std::string_view probe, unsigned state) {
        return [&, probe, state](std::string_view, std::span<const std::string>) {
            const std::string text = output(probe, state);
            if (++calls % 100 != 0) {
                return platform::Result<std::string>(text);
            }
            ++realRuns;
            const std::array<std::string, 4> args{"-c", "printf '%s' \"$1\"", "soak", text};
            return platform::runProcess("bash", args);
        };
    };
    std::array<SysCalls, 2> table{
        SysCalls{.currVal = {},
                 .prevVal = {},
                 .SysCall = [&] { return getLsUsb(runner("usb", pass / 3), log); }},
        SysCalls{.currVal = {},
                 .prevVal = {},
                 .SysCall = [&] { return getDmesg(runner("dmesg", pass / 5)); }},
    };

    // The latest messages, in the order logged, as the probe and state each
    // came from: far more than the log file and one backup can hold, and a
    // bounded number, so that a long soak does not grow the test itself.
    constexpr std::size_t window = 20000;
    std::deque<std::pair<std::string_view, unsigned>> made;
    std::size_t madeCount = 0;
    std::array<unsigned, 2> lastState{~0U, ~0U};
    std::int64_t lastSize = 0;
    unsigned rotations = 0;
    std::optional<Census> baseline;
    std::size_t mostResident = 0;
    for (; pass < passes; ++pass) {
        const std::array<unsigned, 2> state{pass / 3, pass / 5};
        for (std::size_t i = 0; i < 2; ++i) {
            if (state[i] != lastState[i]) {
                made.emplace_back(i == 0 ? "usb" : "dmesg", state[i]);
                ++madeCount;
                if (made.size() > window) {
                    made.pop_front();
                }
                lastState[i] = state[i];
            }
        }
        runPass(table, log);
        advanceFakeClock(passPause);

        const std::int64_t size = statOf(path).st_size;
        if (size < lastSize) {
            ++rotations;
        }
        lastSize = size;
        // Look at the process while no backup pass runs: after the first
        // rotations, and then every 1000 passes.
        if ((!baseline && rotations == 3) || (baseline && pass % 1000 == 0)) {
            logFile.waitForBackupPassForTesting();
            const Census now = census();
            if (!baseline) {
                baseline = now;
            }
            EXPECT_EQ(now.descriptors, baseline->descriptors) << "pass " << pass;
            EXPECT_EQ(now.children, 0U) << "pass " << pass;
            mostResident = std::max(mostResident, now.residentBytes);
        }
    }
    logFile.waitForBackupPassForTesting();
    ASSERT_TRUE(baseline) << "fewer than three rotations";
    const Census end = census();
    EXPECT_EQ(end.descriptors, baseline->descriptors);
    EXPECT_EQ(end.children, 0U);
    EXPECT_GT(realRuns, 0U);
    if (residentMemoryMeaningful) {
        // Allocator slack, not growth: a leak of even a few bytes a pass
        // would pass this many times over in ten thousand passes.
        EXPECT_LE(mostResident, baseline->residentBytes + 2 * 1024 * 1024)
            << "baseline " << baseline->residentBytes;
    }
    std::cout << "soak: " << passes << " passes, " << madeCount << " records, " << rotations
              << " rotations, " << realRuns << " real runs; descriptors " << end.descriptors
              << ", resident " << baseline->residentBytes / 1024
              << " KiB after the first rotations, " << mostResident / 1024
              << " KiB at most later\n";

    // One compressed backup and the log file, nothing else.
    const auto names = listNames(dir / "log");
    ASSERT_EQ(names.size(), 2U);
    ASSERT_TRUE(names[0].ends_with(".log.gz")) << names[0];
    const auto backup = gunzip(readFile(dir / ("log/" + names[0])).value_or(""));
    ASSERT_TRUE(backup);
    const std::string current = readFile(path).value_or("");
    const auto kept = recordsOf(*backup + current);
    // The kept records are the last ones made, each once, in order, starting
    // with the first record of the backup.
    ASSERT_FALSE(kept.empty());
    ASSERT_LE(kept.size(), made.size());
    const std::size_t first = made.size() - kept.size();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& [probe, state] = made[first + i];
        ASSERT_TRUE(kept[i].message + "\n" == output(probe, state))
            << "kept record " << i << " of " << kept.size() << " is not " << probe << " state "
            << state;
    }
    EXPECT_GT(madeCount, kept.size());
    // The backup was rotated when, and only when, the next record would have
    // taken it past the limit.
    const auto inLog = recordsOf(current);
    ASSERT_FALSE(inLog.empty());
    EXPECT_LE(backup->size(), std::size_t{1024 * 1024});
    EXPECT_GT(backup->size() + inLog[0].length, std::size_t{1024 * 1024});

    std::string failureText(4096, '\0');
    failureText.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::pread(failures.get(), failureText.data(), failureText.size(), 0))));
    EXPECT_EQ(failureText, "");
}

}  // namespace
