// The service's local time against the C library's localtime_r, which it
// replaces: the same fields and offset for zone files (with transitions,
// closing rules, negative summer time, half and quarter hours, leap seconds),
// POSIX rules of every form, and TZ values that name nothing usable; across
// 1900 to 2100, around every change of offset, and at the ends of what a
// broken-down time can hold.

#include "platform/local_time.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "env_guard.hpp"

namespace {

using testing_support::EnvGuard;

// What localtime_r says, in the same shape; nothing when it fails.
std::optional<platform::LocalTime> library(std::int64_t t) {
    const auto clock = static_cast<time_t>(t);
    std::tm tm{};
    if (localtime_r(&clock, &tm) == nullptr) {
        return std::nullopt;
    }
    return platform::LocalTime{std::int64_t{tm.tm_year} + 1900,
                               tm.tm_mon + 1,
                               tm.tm_mday,
                               tm.tm_hour,
                               tm.tm_min,
                               tm.tm_sec,
                               tm.tm_gmtoff};
}

std::string shown(const std::optional<platform::LocalTime>& l) {
    if (!l) {
        return "none";
    }
    char out[96];
    (void)std::snprintf(out, sizeof out, "%lld-%02d-%02d %02d:%02d:%02d %+ld",
                        static_cast<long long>(l->year), l->month, l->day, l->hour, l->minute,
                        l->second, l->offset);
    return out;
}

// Instants every 17 days and a bit from 1900 to 2100, and around each
// change of offset found between two of them, to the second.
std::vector<std::int64_t> instants() {
    std::vector<std::int64_t> out;
    const std::int64_t from = -2208988800;  // 1900-01-01
    const std::int64_t to = 4102444800;     // 2100-01-01
    std::optional<platform::LocalTime> before;
    std::int64_t previous = from;
    for (std::int64_t t = from; t < to; t += 17 * 86400 + 7 * 3600 + 13) {
        const auto now = library(t);
        if (before && now && before->offset != now->offset) {
            std::int64_t lo = previous;
            std::int64_t hi = t;
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (library(mid)->offset == before->offset ? lo : hi) = mid;
            }
            out.insert(out.end(), {hi - 3601, hi - 1, hi, hi + 1, hi + 3599});
        }
        out.push_back(t);
        before = now;
        previous = t;
    }
    return out;
}

struct ZoneCase {
    const char* name;
    std::optional<std::string> tz;
};

class LocalTimeAgainstTheLibrary : public testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeAgainstTheLibrary, SameFieldsAndOffsetEverywhere) {
    const EnvGuard zone("TZ", GetParam().tz);
    std::vector<std::int64_t> all = instants();
    // The ends: years past what an int of years counts, both ways, the
    // last instants within, and around the last leap second. (Past the year
    // 5,800,000 the C library's arithmetic for rules overflows an int; ours
    // does not, so the two part ways there.)
    all.insert(all.end(), {INT64_MAX / 4, -(INT64_MAX / 4), 67768036191676799, 67768036191676800,
                           -67768040609740800, -67768040609740801, 1483228799, 1483228800,
                           1483228826, 1483228827});
    int mismatches = 0;
    for (const std::int64_t t : all) {
        const auto expected = library(t);
        const auto actual = platform::localTime(t);
        if (shown(expected) != shown(actual) && ++mismatches <= 5) {
            ADD_FAILURE() << "at " << t << ": the C library says " << shown(expected) << ", ours "
                          << shown(actual);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalTimeAgainstTheLibrary,
    testing::Values(ZoneCase{"unset_the_machines_zone", std::nullopt}, ZoneCase{"empty_is_utc", ""},
                    ZoneCase{"utc_rule", "UTC0"}, ZoneCase{"berlin", "Europe/Berlin"},
                    ZoneCase{"berlin_after_a_colon", ":Europe/Berlin"},
                    ZoneCase{"absolute_path", "/usr/share/zoneinfo/Asia/Tokyo"},
                    ZoneCase{"new_york", "America/New_York"},
                    ZoneCase{"half_hour_summer", "Australia/Lord_Howe"},
                    ZoneCase{"quarter_hour", "Pacific/Chatham"},
                    ZoneCase{"negative_summer_time", "Europe/Dublin"},
                    ZoneCase{"closing_rule_always_summer", "Africa/Casablanca"},
                    ZoneCase{"southern_hemisphere", "America/Sao_Paulo"},
                    ZoneCase{"two_hour_summer", "Antarctica/Troll"},
                    ZoneCase{"leap_seconds", "right/Europe/Berlin"},
                    ZoneCase{"leap_seconds_utc", "right/UTC"},
                    ZoneCase{"central_europe_rule", "CET-1CEST,M3.5.0,M10.5.0/3"},
                    ZoneCase{"southern_rule", "NZST-12NZDT,M9.5.0,M4.1.0/3"},
                    ZoneCase{"quoted_names_and_minutes", "<+0530>-5:30"},
                    ZoneCase{"seconds_in_offset", "ABC-1:02:03"},
                    ZoneCase{"negative_change_times", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1"},
                    ZoneCase{"julian_days", "XXX3YYY,J60/25,J300"},
                    ZoneCase{"zero_based_days", "ABC-2DEF,0/0,365/25"},
                    ZoneCase{"explicit_summer_offset", "STD-3DST-5,M4.1.6/1:30,M9.5.2/23:59:59"},
                    ZoneCase{"a_rule_cut_short", "EST5EDT4,M3.2.0"},
                    ZoneCase{"no_such_zone", "Nowhere/Atlantis"}, ZoneCase{"garbage", "12:xx"},
                    ZoneCase{"name_too_short", "AB-1"}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

// A summer-time name without its dates takes the United States' dates since
// 2007, as the library reads the same rule with those dates written out. (The
// library itself takes them from a file "posixrules", whose transitions
// Debian 13's C library shifts by an hour at the end of summer time: it is
// not the reference here.)
TEST(LocalTime, SummerTimeWithoutDatesFollowsTheUnitedStatesSince2007) {
    std::vector<std::optional<platform::LocalTime>> written;
    {
        const EnvGuard zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
        for (std::int64_t t = 1167609600; t < 2114380800; t += 86400 * 3 + 3607) {  // 2007-2037
            written.push_back(library(t));
        }
    }
    const EnvGuard zone("TZ", "EST5EDT");
    std::size_t i = 0;
    for (std::int64_t t = 1167609600; t < 2114380800; t += 86400 * 3 + 3607) {
        ASSERT_EQ(shown(written[i++]), shown(platform::localTime(t))) << "at " << t;
    }
}

TEST(LocalTime, FollowsTheZoneOnlyOnceRereadAsTheLibraryOnlyAfterTzset) {
    const EnvGuard zone("TZ", "<+01>-1");
    EXPECT_EQ(platform::localTime(0)->offset, 3600);
    ::setenv("TZ", "<-05>5", 1);
    EXPECT_EQ(platform::localTime(0)->offset, 3600);
    platform::rereadLocalTimeZone();
    EXPECT_EQ(platform::localTime(0)->offset, -5 * 3600);
}

}  // namespace

namespace {

// A version 1 zone file's header with the given counts, then `body` bytes.
std::string zoneFileHeader(std::uint32_t timecnt, std::uint32_t typecnt, std::uint32_t charcnt) {
    std::string data = "TZif";
    data.append(16, '\0');
    for (const std::uint32_t n : {0U, 0U, 0U, timecnt, typecnt, charcnt}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data += static_cast<char>((n >> shift) & 0xFF);
        }
    }
    return data;
}

}  // namespace

TEST(LocalTime, ADamagedZoneFileReadsAsUtcNeverPastItsEnd) {
    // One type of +1 h, and a transition at the epoch to it: a sound file.
    std::string sound = zoneFileHeader(1, 1, 4);
    sound += std::string("\0\0\0\0", 4) + std::string("\0", 1) +
             std::string("\0\0\x0e\x10\0\0", 6) + "CET" + std::string("\0", 1);
    struct Case {
        const char* what;
        std::string data;
        long offset;
    };
    const Case cases[] = {
        {"a sound file", sound, 3600},
        {"cut short", sound.substr(0, sound.size() - 3), 0},
        {"no header", "TZi", 0},
        {"a transition to a type that is not there",
         zoneFileHeader(1, 1, 0) + std::string(4, '\0') + std::string("\x01", 1) +
             std::string("\0\0\x0e\x10\0\0", 6),
         0},
        // Counts whose sizes wrap around a 32-bit size_t to a few bytes: 5
        // bytes a transition of a version 1 file, times this many, is 2^32 + 4.
        {"counts that wrap a 32-bit size", zoneFileHeader(0x33333334, 1, 0) + std::string(64, '\0'),
         0},
        {"counts larger than the file", zoneFileHeader(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto local = platform::localTimeInZoneFile(c.data, 86400);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->offset, c.offset);
        EXPECT_EQ(local->hour, c.offset / 3600);
    }
}
