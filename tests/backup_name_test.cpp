/*
 * Checks the two directions of a backup's name: makeBackupName writes a time into it as a UTC
 * stamp with milliseconds, and backupTime reads the stamp back or refuses the name. Fixed examples
 * pin the layout and the names that must be refused. A run over random times then shows that the
 * two functions agree with each other across the range of the clock.
 */
#include "logging/backup_name.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "env_guard.hpp"

using namespace std::chrono;
using logging::backupTime;
using logging::makeBackupName;
using testing_support::EnvGuard;

namespace {

// The tests write their times in nanoseconds, while the tick of system_clock is the library's
// choice, so the conversion has to be explicit.
system_clock::time_point at(sys_time<nanoseconds> t) {
    return time_point_cast<system_clock::duration>(t);
}

TEST(BackupName, MadeFromUtcTimeWithMillisecondsTruncated) {
    // The machine's zone must not matter, even one far ahead of UTC.
    const EnvGuard zone("TZ", "NZST-12NZDT,M9.5.0,M4.1.0/3");
    struct Case {
        sys_time<nanoseconds> time;
        const char* name;
    };
    // The 1969 case tells rounding down from cutting towards zero. Its time is 499.999999 ms
    // before 1970: rounding down gives -500 ms and the stamp 23-59-59.500, cutting towards zero
    // would give -499 ms and .501. The year 2100 needs seconds beyond 32 bits.
    const Case cases[] = {
        {sys_days{2024y / 3 / 5} + 14h + 7min + 9s + 123987us, "log-2024-03-05T14-07-09.123.log"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999999999ns,
         "log-2024-02-29T23-59-59.999.log"},
        {sys_days{1970y / 1 / 1}, "log-1970-01-01T00-00-00.000.log"},
        {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms + 1ns,
         "log-1969-12-31T23-59-59.500.log"},
        {sys_days{2100y / 12 / 31} + 1ms, "log-2100-12-31T00-00-00.001.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeBackupName("log", ".log", at(c.time)), c.name);
    }
    // A dot in the base is kept as it is, and an empty extension leaves the name ending with the
    // milliseconds.
    EXPECT_EQ(makeBackupName("app.old", "", at(cases[0].time)), "app.old-2024-03-05T14-07-09.123");
}

TEST(BackupName, RecognisesBothFormsAndGivesTheUtcTime) {
    const auto time = at(sys_days{2024y / 3 / 5} + 14h + 7min + 9s + 123ms);
    auto plain = backupTime("log-2024-03-05T14-07-09.123.log", "log", ".log");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->time, time);
    EXPECT_FALSE(plain->compressed);
    auto gz = backupTime("log-2024-03-05T14-07-09.123.log.gz", "log", ".log");
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->time, time);
    EXPECT_TRUE(gz->compressed);
    // An extension of ".gz" is still read as the plain form first.
    auto gzExtension = backupTime("data-2024-03-05T14-07-09.123.gz", "data", ".gz");
    // With this extension the final ".gz" belongs to the log file's own name, so it says nothing
    // about compression.
    ASSERT_TRUE(gzExtension);
    EXPECT_FALSE(gzExtension->compressed);
}

TEST(BackupName, RejectsEverythingButTheExactLayoutOfARealTime) {
    // The entries with a sign, "+024" and "-12", have the right length and would pass a number
    // parser that accepts signs, so each position of the stamp has to be a digit. The years 9999
    // and 0000 are well-formed but outside a 64-bit count of nanoseconds around 1970.
    const char* rejected[] = {
        "log.log",
        "log.log.1",
        "log-notes.log",
        "log-.log",
        "log-2024-02-30T00-00-00.000.log",  // February 30
        "log-2023-02-29T00-00-00.000.log",  // not a leap year
        "log-1900-02-29T00-00-00.000.log",  // centuries are not, unless by 400
        "log-2024-13-01T00-00-00.000.log",  // month 13
        "log-2024-00-01T00-00-00.000.log",  // month 0
        "log-2024-01-00T00-00-00.000.log",  // day 0
        "log-2024-04-31T00-00-00.000.log",  // April 31
        "log-2024-03-05T24-00-00.000.log",  // hour 24
        "log-2024-03-05T23-60-00.000.log",  // minute 60
        "log-2024-03-05T23-59-60.000.log",  // no leap seconds
        "log-2024-03-05T14-07-09.12.log",   // too few digits
        "log-2024-3-05T14-07-09.123.log",
        "log-2024-03-05T14-07-09.1234.log",
        "log-2024-03-05T14-07-09.123Z.log",
        "log-2024-03-05 14-07-09.123.log",
        "log-2024-03-05T14:07:09.123.log",
        "log-2024-03-05T14-07-09,123.log",
        "log-+024-03-05T14-07-09.123.log",
        "log-2024-03-05T14-07-09.-12.log",
        "log-2024-03-05T14-07-09.123.log.gz.gz",
        "log-2024-03-05T14-07-09.123.txt",
        "log-2024-03-05T14-07-09.123.log.1",
        "other-2024-03-05T14-07-09.123.log",
        "xlog-2024-03-05T14-07-09.123.log",
        "log_2024-03-05T14-07-09.123.log",
        "log-2024-03-05T14-07-09.123",
        "log-9999-12-31T23-59-59.999.log",  // beyond what the clock can hold
        "log-0000-01-01T00-00-00.000.log",
        "",
    };
    for (const char* name : rejected) {
        EXPECT_FALSE(backupTime(name, "log", ".log")) << name;
    }
    // 2000 is a leap year because it divides by 400, the counterpart of the refused 1900.
    const char* accepted[] = {
        "log-2024-02-29T00-00-00.000.log",
        "log-2000-02-29T23-59-59.999.log",
        "log-2024-12-31T23-59-59.999.log.gz",
    };
    for (const char* name : accepted) {
        EXPECT_TRUE(backupTime(name, "log", ".log")) << name;
    }
}

TEST(BackupName, RoundTripsOverTheClocksWholeRange) {
    // The fixed seed gives the same times on each run, so a failure can be repeated.
    std::mt19937_64 random(20240305);
    std::uniform_int_distribution<std::int64_t> ticks(
        system_clock::time_point::min().time_since_epoch().count(),
        system_clock::time_point::max().time_since_epoch().count());
    // The clock's very first millisecond is partial: its stamp names an
    // instant before the clock's range, so the range starts one later.
    std::vector<system_clock::time_point> times = {
        ceil<milliseconds>(system_clock::time_point::min()), system_clock::time_point::max(),
        system_clock::time_point{}};
    while (times.size() < 20000) {
        const system_clock::time_point time{system_clock::duration{ticks(random)}};
        // On a nanosecond clock min() is -9223372036854.775808 ms. Rounded down that is
        // -9223372036855 ms, which the clock cannot hold; times[0] is the next whole millisecond,
        // -9223372036854, and draws before it are dropped.
        if (time >= times[0]) {
            times.push_back(time);
        }
    }
    for (const auto time : times) {
        const std::string name = makeBackupName("log", ".log", time);
        auto info = backupTime(name, "log", ".log");
        ASSERT_TRUE(info) << name;
        // The stamp loses what lies below a millisecond, so the time read back is the original
        // rounded down, also for times before 1970.
        EXPECT_EQ(info->time, floor<milliseconds>(time)) << name;
        // Making a name from the time read back must change nothing more.
        EXPECT_EQ(makeBackupName("log", ".log", info->time), name);
    }
}

}  // namespace
