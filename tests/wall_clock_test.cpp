// The wall clock the service reads: the kernel's time kept whole past 2038
// and 2106, agreeing with the C library's clock, and the clock the logger and
// the log file read when given none. On 32-bit ARM the unit tests run with
// the wall clock past 2038 (tests/run-past-2038), where the C++ library's own
// system_clock fails.

#include "platform/wall_clock_now.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "logging/backup_name.hpp"
#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using testing_support::ScratchDir;

namespace {

system_clock::time_point at(sys_time<nanoseconds> time) {
    return time_point_cast<system_clock::duration>(time);
}

struct ConversionCase {
    const char* name;
    std::int64_t seconds;
    std::int64_t nanoseconds;
    system_clock::time_point expected;
};

class Conversions : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, KeepTheWholeTime) {
    timespec kernel{};
    kernel.tv_sec = GetParam().seconds;
    kernel.tv_nsec = static_cast<decltype(kernel.tv_nsec)>(GetParam().nanoseconds);
    EXPECT_EQ(platform::wallClockTimeOf(kernel), GetParam().expected);
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, Conversions,
    testing::Values(
        ConversionCase{"epoch", 0, 0, at(sys_days{1970y / 1 / 1})},
        ConversionCase{"before_the_epoch", -1, 500'000'000,
                       at(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms)},
        ConversionCase{"last_second_of_32_bits", 2'147'483'647, 0,
                       at(sys_days{2038y / 1 / 19} + 3h + 14min + 7s)},
        ConversionCase{"first_second_past_32_bits", 2'147'483'648, 1,
                       at(sys_days{2038y / 1 / 19} + 3h + 14min + 8s + 1ns)},
        ConversionCase{"year_2040", 2'208'988'800, 999'999'999,
                       at(sys_days{2040y / 1 / 1} + 999'999'999ns)},
        ConversionCase{"past_unsigned_32_bits", 4'294'967'296, 0,
                       at(sys_days{2106y / 2 / 7} + 6h + 28min + 16s)},
        ConversionCase{"last_nanosecond_it_holds", 9'223'372'036, 854'775'807,
                       system_clock::time_point::max()},
        ConversionCase{"past_what_it_holds", 9'223'372'037, 0, system_clock::time_point::max()},
        ConversionCase{"largest_time", int64Max, 999'999'999, system_clock::time_point::max()},
        ConversionCase{"before_what_it_holds", -9'223'372'037, 0, system_clock::time_point::min()}),
    [](const testing::TestParamInfo<ConversionCase>& info) {
        return std::string(info.param.name);
    });

microseconds sinceEpoch(const timeval& time) {
    return seconds{time.tv_sec} + microseconds{time.tv_usec};
}

TEST(WallClock, AgreesWithTheCLibrarysClock) {
    timeval before{};
    timeval after{};
    ::gettimeofday(&before, nullptr);
    const auto now = floor<microseconds>(platform::wallClockNow()).time_since_epoch();
    ::gettimeofday(&after, nullptr);
    EXPECT_GE(now, sinceEpoch(before));
    EXPECT_LE(now, sinceEpoch(after));
}

// Set by tests/run-past-2038, which runs the emulated 32-bit ARM tests: a run
// meant to be past 2038 that is not proves nothing, so it fails.
TEST(WallClock, IsPast2038WhereTheRunPutsIt) {
    if (std::getenv("TALLOWFEN_TEST_CLOCK_PAST_2038") == nullptr) {
        GTEST_SKIP() << "the run keeps the machine's clock";
    }
    EXPECT_GT(platform::wallClockNow(), at(sys_days{2038y / 1 / 19} + 3h + 14min + 8s));
}

// A time as readable text in a failure's message.
std::string stamp(system_clock::time_point time) {
    return logging::makeBackupName("", "Z", time).substr(1);
}

// Keeps each record's time; each record fills the 1 MB log file alone.
class TimeKeeper final : public logging::RecordFormatter {
public:
    explicit TimeKeeper(std::vector<system_clock::time_point>& times) : times_(times) {}
    std::string format(const logging::LogRecord& record) const override {
        times_.push_back(record.time);
        return std::string(1024 * 1024 - 1, 'x') + "\n";
    }

private:
    std::vector<system_clock::time_point>& times_;
};

// Without a clock of their own, the record's time, the backup's name and the
// backups' ages all come from this clock.
TEST(WallClock, IsWhatTheLoggerAndTheLogFileReadByDefault) {
    ScratchDir dir;
    const std::string path = dir / "log.log";
    const auto start = platform::wallClockNow();
    const std::string expired = logging::makeBackupName("log", ".log", start - days{32});
    const std::string young = logging::makeBackupName("log", ".log", start - days{30});
    ASSERT_TRUE(testing_support::writeFile(dir / expired, "old\n"));
    ASSERT_TRUE(testing_support::writeFile(dir / young, "young\n"));
    ASSERT_TRUE(testing_support::writeFile(path, "last\n"));

    std::vector<system_clock::time_point> times;
    auto file = std::make_unique<logging::RotatingLogFile>(
        logging::LogFileSettings{.filePath = path, .sizeLimitMegabytes = 1, .ageLimitDays = 31});
    logging::RotatingLogFile& output = *file;
    logging::LevelLogger logger(std::make_unique<TimeKeeper>(times), std::move(file),
                                logging::LogLevel::info);
    const auto before = platform::wallClockNow();
    logger.logAt(logging::LogLevel::info, "m");  // rotates: "last\n" plus 1 MB pass the limit
    const auto after = platform::wallClockNow();
    output.waitForBackupPassForTesting();

    ASSERT_EQ(times.size(), 1U);
    EXPECT_TRUE(times[0] >= before && times[0] <= after)
        << stamp(times[0]) << " is not in " << stamp(before) << " ... " << stamp(after);
    const auto names = testing_support::listNames(dir.path());
    ASSERT_EQ(names.size(), 3U) << testing::PrintToString(names);  // the expired backup is gone
    EXPECT_EQ(names[0], young);
    const auto rotated = logging::backupTime(names[1], "log", ".log");
    ASSERT_TRUE(rotated) << names[1];
    EXPECT_TRUE(rotated->time >= floor<milliseconds>(before) && rotated->time <= after)
        << names[1] << " is not named in " << stamp(before) << " ... " << stamp(after);
    EXPECT_EQ(testing_support::readFile(dir / names[1]), "last\n");
    EXPECT_EQ(names[2], "log.log");
}

}  // namespace
