// The service's log past the 32-bit ends of time (2038-01-19T03:14:08Z, the
// year 2040, 2106-02-07T06:28:16Z): the record stamps, the rotation's backup
// name, the backups' ages and the history read back from them, with the clock
// set there, and file times there too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app_logger.hpp"
#include "env_guard.hpp"
#include "fake_clock.hpp"
#include "file_test_support.hpp"
#include "fixed_zone.hpp"
#include "history/history_tool.hpp"
#include "logging/backup_name.hpp"
#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using logging::LogLevel;
using testing_support::EnvGuard;
using testing_support::ScratchDir;

namespace {

struct Case {
    const char* name;
    sys_time<milliseconds> now;  // of the rotation
    // Written out by hand: the stamps of the records made 30 days, one
    // minute and 0 s before `now`, and the names of the backups made 32
    // (expired) and 30 days before it and by the rotation.
    const char* stampYoung;
    const char* stampLast;
    const char* stampNow;
    const char* expired;
    const char* young;
    const char* rotated;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Past2038 : public testing::TestWithParam<Case> {};

TEST_P(Past2038, LogRotationAgesAndHistoryKeepTheTime) {
    const Case& c = GetParam();
    const EnvGuard zone("TZ", "UTC0");
    ScratchDir dir;
    const std::string path = dir / "log.log";
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    const auto record = [&](sys_time<milliseconds> time) {
        return formatter.format(logging::LogRecord{LogLevel::info,
                                                   time_point_cast<system_clock::duration>(time),
                                                   startupMessage(LogLevel::info)});
    };
    auto& fs = platform::posixFileSystem();
    ASSERT_TRUE(testing_support::writeFile(dir / c.expired, record(c.now - days{32})));
    ASSERT_TRUE(testing_support::writeFile(dir / c.young, record(c.now - days{30})));
    ASSERT_TRUE(logging::compressBackup(fs, dir / c.young, dir.path()));
    ASSERT_TRUE(testing_support::writeFile(path, record(c.now - minutes{1})));

    // The service's chain: its layout and its rules but for the size limit.
    testing_support::setFakeClock(c.now);
    auto file = std::make_unique<logging::RotatingLogFile>(
        logging::LogFileSettings{.filePath = path,
                                 .sizeLimitMegabytes = 1,
                                 .ageLimitDays = 31,
                                 .backupsKept = 0,
                                 .compressBackups = true},
        &testing_support::fakeClock);
    logging::RotatingLogFile& output = *file;
    logging::LevelLogger logger(
        std::make_unique<logging::TextFormatter>(logging::installedFormatSettings), std::move(file),
        LogLevel::info, &testing_support::fakeClock);
    // Short of the limit by less than the record before it: rotates.
    logger.logAt(LogLevel::info, std::string(1024 * 1024 - 100, 'x'));
    output.waitForBackupPassForTesting();

    EXPECT_EQ(testing_support::listNames(dir.path()),
              (std::vector<std::string>{std::string(c.young) + ".gz",
                                        std::string(c.rotated) + ".gz", "log.log"}));
    const auto log = testing_support::readFile(path);
    ASSERT_TRUE(log);
    const std::string stamped = "\x1b[36mINFO\x1b[0m[" + std::string(c.stampNow) + "] xxx";
    EXPECT_TRUE(log->starts_with(stamped)) << log->substr(0, 40);

    const std::string_view args[] = {dir.path()};
    history::ToolIo io{fs};
    io.zone = history::utcZone();
    EXPECT_EQ(history::runHistoryTool(args, io), 0);
    const std::string restarted = "  restart  the service started\n";
    EXPECT_EQ(io.out, c.stampYoung + restarted + c.stampLast + restarted + c.stampNow +
                          "  note     a record that is neither a USB tree nor a kernel list "
                          "(INFO, 1 line)\n");
    EXPECT_EQ(io.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Times, Past2038,
    testing::Values(Case{"first_second_past_32_bits", sys_days{2038y / 1 / 19} + 3h + 14min + 8s,
                         "2037-12-20T03:14:08Z", "2038-01-19T03:13:08Z", "2038-01-19T03:14:08Z",
                         "log-2037-12-18T03-14-08.000.log", "log-2037-12-20T03-14-08.000.log",
                         "log-2038-01-19T03-14-08.000.log"},
                    Case{"year_2040", sys_days{2040y / 1 / 1} + 250ms, "2039-12-02T00:00:00Z",
                         "2039-12-31T23:59:00Z", "2040-01-01T00:00:00Z",
                         "log-2039-11-30T00-00-00.250.log", "log-2039-12-02T00-00-00.250.log",
                         "log-2040-01-01T00-00-00.250.log"},
                    Case{"past_unsigned_32_bits", sys_days{2106y / 2 / 7} + 6h + 28min + 16s + 1ms,
                         "2106-01-08T06:28:16Z", "2106-02-07T06:27:16Z", "2106-02-07T06:28:16Z",
                         "log-2106-01-06T06-28-16.001.log", "log-2106-01-08T06-28-16.001.log",
                         "log-2106-02-07T06-28-16.001.log"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A log file and a backup last changed past 2038, as on a device whose clock
// is there: their status and the directory's listing still read.
TEST(FilesPast2038, StatusAndListingStillRead) {
    ScratchDir dir;
    const std::string path = dir / "log.log";
    ASSERT_TRUE(testing_support::writeFile(path, "record\n"));
    const timespec times[2] = {{.tv_sec = 4'294'967'296, .tv_nsec = 0},
                               {.tv_sec = 2'208'988'800, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    auto& fs = platform::posixFileSystem();
    const auto status = fs.status(path);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, 7);
    const auto listing = fs.listDirectory(dir.path());
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 1U);
    EXPECT_EQ(listing->front().name, "log.log");
    EXPECT_EQ(listing->front().size, 7);
}

}  // namespace
