/*
 * Checks the text of log records byte for byte: a level tag, optional colours and time stamp, then
 * the message field padded to 44 characters and closed by a space and a line feed. Most tests go
 * through formatInstalled, which formats one record with the installed settings, while the zone
 * table calls the stamp function directly and the last test passes settings of its own. The stamp
 * depends on the process's TZ, so every test sets up an EnvGuard before it formats anything.
 * Tables of cases cover padding, levels and zones, each expected text being written out rather
 * than computed by the formatter.
 */
#include "logging/text_formatter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "env_guard.hpp"

using namespace std::chrono;
using namespace std::string_literals;
using logging::FormatSettings;
using logging::LogLevel;
using logging::LogRecord;
using logging::TextFormatter;
using testing_support::EnvGuard;

namespace {

// 2021-03-04 09:15:00 UTC, the instant of the worked examples.
const sys_time<nanoseconds> exampleInstant = sys_days{2021y / 3 / 4} + 9h + 15min;

// Builds a new formatter on each call, so it is constructed after the calling test has put its TZ
// guard in place. The cast is needed because the clock's own duration may be coarser than the
// nanoseconds the tests use.
std::string formatInstalled(LogLevel level, sys_time<nanoseconds> time, std::string_view message) {
    const TextFormatter formatter(logging::installedFormatSettings);
    return formatter.format(
        LogRecord{level, time_point_cast<system_clock::duration>(time), message});
}

// The reset sequence comes before the bracket, so the colour covers the four letters of the level
// and not the stamp. The closing space separates the stamp from the message field.
const std::string infoPrefixZ = "\x1b[36mINFO\x1b[0m[2021-03-04T09:15:00Z] ";

TEST(TextFormatter, StartUpRecordAtPlusOneHour) {
    // POSIX TZ offsets count westwards, so -1 here means one hour ahead of UTC and 09:15 is
    // stamped 10:15+01:00.
    EnvGuard tz("TZ", "<+01>-1");
    const std::string message =
        "<Startup> Logging system was initialized. Logging level is set to: info";
    const std::string record = formatInstalled(LogLevel::info, exampleInstant, message);
    // The message is already longer than 44 characters, so no fill is added; the one space before
    // the line feed belongs to every record.
    EXPECT_EQ(record, "\x1b[36mINFO\x1b[0m[2021-03-04T10:15:00+01:00] " + message + " \n");
}

TEST(TextFormatter, UsbFailureRecordAtUtc) {
    EnvGuard tz("TZ", "UTC0");
    const std::string record = formatInstalled(LogLevel::error, exampleInstant, "getLsUsb error");
    // The message has 14 characters, so 30 spaces of fill bring the field to 44.
    EXPECT_EQ(record, "\x1b[31mERRO\x1b[0m[2021-03-04T09:15:00Z] getLsUsb error" +
                          std::string(30, ' ') + " \n");
}

TEST(TextFormatter, MultiLineMessageCarriesTheTagOnItsFirstLineOnly) {
    EnvGuard tz("TZ", "UTC0");
    const std::string record =
        formatInstalled(LogLevel::info, exampleInstant, "0123456789\nabcde\nABCDEFGHIJKL\n");
    // The final line feed is taken off and the inner ones count as characters: 10 + 1 + 5 + 1 + 12
    // = 29, which leaves 15 of fill.
    EXPECT_EQ(record,
              infoPrefixZ + "0123456789\nabcde\nABCDEFGHIJKL" + std::string(15, ' ') + " \n");
}

TEST(TextFormatter, EmptyMessageAndLoneLineFeedGiveTheSameRecord) {
    EnvGuard tz("TZ", "UTC0");
    // 44 spaces of fill for an empty field plus the closing space make 45.
    const std::string expected = infoPrefixZ + std::string(45, ' ') + "\n";
    EXPECT_EQ(formatInstalled(LogLevel::info, exampleInstant, ""), expected);
    EXPECT_EQ(formatInstalled(LogLevel::info, exampleInstant, "\n"), expected);
    EnvGuard east("TZ", "<+01>-1");
    // 13 bytes of coloured tag, 28 of stamp with its brackets and space, 45 spaces and the line
    // feed add up to 87. At UTC the stamp would be five bytes shorter, Z replacing +01:00.
    EXPECT_EQ(formatInstalled(LogLevel::info, exampleInstant, "").size(), 87U);
}

TEST(TextFormatter, FractionOfTheSecondIsDropped) {
    EnvGuard tz("TZ", "UTC0");
    // 999 ms is the sharpest check: rounding would give 09:15:01.
    EXPECT_EQ(formatInstalled(LogLevel::info, exampleInstant + 999ms, "x"),
              formatInstalled(LogLevel::info, exampleInstant, "x"));
}

struct FillCase {
    const char* name;
    std::string message;
    std::string field;  // the message field as it must appear, fill included
};

class Fill : public testing::TestWithParam<FillCase> {};

// The width counts characters, not bytes: 20 two-byte characters get 24 spaces though they fill 40
// bytes. A byte that is not part of valid UTF-8 counts as one, so the three bytes of a surrogate
// leave 41 spaces, and the bytes themselves are passed through unchanged.
TEST_P(Fill, PadsToFortyFourCharacters) {
    EnvGuard tz("TZ", "UTC0");
    EXPECT_EQ(formatInstalled(LogLevel::info, exampleInstant, GetParam().message),
              infoPrefixZ + GetParam().field + " \n");
}

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// Just one final line feed is removed: "abc\n\n" keeps the other, counts 4 and gets 40 spaces. A
// carriage return stays and counts too. The s suffix on the "a\0b" literals keeps the text from
// ending at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fill,
    testing::Values(
        FillCase{"exactly44", std::string(44, 'a'), std::string(44, 'a')},
        FillCase{"longer", std::string(45, 'a'), std::string(45, 'a')},
        FillCase{"long_multibyte", repeat("\xC3\xA9", 50), repeat("\xC3\xA9", 50)},
        FillCase{"two_byte_44", repeat("\xC3\xA9", 44), repeat("\xC3\xA9", 44)},
        FillCase{"twenty_in_forty_bytes", repeat("\xC3\xA9", 20),
                 repeat("\xC3\xA9", 20) + std::string(24, ' ')},
        FillCase{"four_byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" + std::string(43, ' ')},
        FillCase{"lone_continuation", "\x80", "\x80" + std::string(43, ' ')},
        FillCase{"cut_after_two_of_three", "\xE2\x82", "\xE2\x82" + std::string(42, ' ')},
        FillCase{"cut_then_ascii", "\xE2\x82z", "\xE2\x82z" + std::string(41, ' ')},
        FillCase{"overlong_slash", "\xC0\xAF", "\xC0\xAF" + std::string(42, ' ')},
        FillCase{"overlong_three_byte", "\xE0\x80\xAF", "\xE0\x80\xAF" + std::string(41, ' ')},
        FillCase{"surrogate", "\xED\xA0\x80", "\xED\xA0\x80" + std::string(41, ' ')},
        FillCase{"above_unicode", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80" + std::string(40, ' ')},
        FillCase{"two_final_line_feeds", "abc\n\n", "abc\n" + std::string(40, ' ')},
        FillCase{"cr_lf", "abc\r\n", "abc\r" + std::string(40, ' ')},
        FillCase{"nul_bytes", "a\0b"s, "a\0b"s + std::string(41, ' ')},
        FillCase{"escapes_and_templates", "\x1b[31m%s %d %v \"q\" 'q' \\n",
                 "\x1b[31m%s %d %v \"q\" 'q' \\n" + std::string(20, ' ')}),
    [](const testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

struct LevelCase {
    std::uint32_t level;
    // Leaves out the reset sequence, which the test adds before the stamp.
    const char* tag;  // colour-on sequence and level text
};

class Levels : public testing::TestWithParam<LevelCase> {};

TEST_P(Levels, ColourAndTextFollowTheLevel) {
    EnvGuard tz("TZ", "UTC0");
    // The level is built from a raw number so that values outside the known range, such as 7 and
    // 0xFFFFFFFF, can be tried; they must give UNKN in the colour of INFO.
    const std::string record = formatInstalled(LogLevel{GetParam().level}, exampleInstant, "m");
    EXPECT_EQ(record, std::string(GetParam().tag) + "\x1b[0m[2021-03-04T09:15:00Z] m" +
                          std::string(43, ' ') + " \n");
}

INSTANTIATE_TEST_SUITE_P(Table, Levels,
                         testing::Values(LevelCase{0, "\x1b[31mPANI"}, LevelCase{1, "\x1b[31mFATA"},
                                         LevelCase{2, "\x1b[31mERRO"}, LevelCase{3, "\x1b[33mWARN"},
                                         LevelCase{4, "\x1b[36mINFO"}, LevelCase{5, "\x1b[37mDEBU"},
                                         LevelCase{6, "\x1b[37mTRAC"}, LevelCase{7, "\x1b[36mUNKN"},
                                         LevelCase{0xFFFFFFFFU, "\x1b[36mUNKN"}));

struct ZoneCase {
    const char* name;
    const char* zone;
    sys_time<nanoseconds> instant;
    const char* stamp;
};

class Zones : public testing::TestWithParam<ZoneCase> {};

// The text is built from the returned length, so the test does not rely on a terminating NUL in
// the buffer.
TEST_P(Zones, StampUsesTheOffsetInForceAtTheInstant) {
    EnvGuard tz("TZ", GetParam().zone);
    char out[48];
    const std::size_t n =
        logging::formatTimestamp(time_point_cast<system_clock::duration>(GetParam().instant), out);
    EXPECT_EQ(std::string(out, n), GetParam().stamp);
}

// A zone with daylight saving written as a POSIX rule, so no zone database is
// needed: UTC+1 in winter, UTC+2 from the last Sunday of March to that of October.
constexpr const char* centralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The 2021 change falls at 01:00 UTC on 28 March, so 00:59:59 gives 01:59:59+01:00 and the next
// second 03:00:00+02:00. The instant before 1970 lies half a second below zero and must round
// down; cutting towards zero would give 1970-01-01T00:00:00Z. The 2038 and 2106 instants are 2^31
// and 2^32 seconds after 1970, where a 32-bit count would wrap.
INSTANTIATE_TEST_SUITE_P(
    Table, Zones,
    testing::Values(
        ZoneCase{"utc", "UTC0", exampleInstant, "2021-03-04T09:15:00Z"},
        ZoneCase{"west_five", "<-05>5", exampleInstant, "2021-03-04T04:15:00-05:00"},
        ZoneCase{"east_five_thirty", "<+0530>-5:30", exampleInstant, "2021-03-04T14:45:00+05:30"},
        ZoneCase{"dst_winter", centralEurope, exampleInstant, "2021-03-04T10:15:00+01:00"},
        ZoneCase{"dst_summer", centralEurope, sys_days{2021y / 7 / 4} + 9h + 15min,
                 "2021-07-04T11:15:00+02:00"},
        ZoneCase{"dst_last_second_before_change", centralEurope,
                 sys_days{2021y / 3 / 28} + 59min + 59s, "2021-03-28T01:59:59+01:00"},
        ZoneCase{"dst_first_second_after_change", centralEurope, sys_days{2021y / 3 / 28} + 1h,
                 "2021-03-28T03:00:00+02:00"},
        ZoneCase{"date_rolls_over_east_of_utc", "<+01>-1", sys_days{2021y / 12 / 31} + 23h + 30min,
                 "2022-01-01T00:30:00+01:00"},
        ZoneCase{"before_1970", "UTC0", sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms,
                 "1969-12-31T23:59:59Z"},
        ZoneCase{"first_second_past_32_bits", "UTC0", sys_days{2038y / 1 / 19} + 3h + 14min + 8s,
                 "2038-01-19T03:14:08Z"},
        ZoneCase{"dst_summer_2040", centralEurope, sys_days{2040y / 7 / 1} + 12h,
                 "2040-07-01T14:00:00+02:00"},
        ZoneCase{"past_unsigned_32_bits", "<-05>5", sys_days{2106y / 2 / 7} + 6h + 28min + 16s,
                 "2106-02-07T01:28:16-05:00"}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.name); });

TEST(TextFormatter, OtherSettingsDropColoursOrTime) {
    EnvGuard tz("TZ", "UTC0");
    const LogRecord record{LogLevel::warning,
                           time_point_cast<system_clock::duration>(exampleInstant), "m"};
    const std::string fill(43, ' ');
    // With default settings both colours and stamp are gone, and a single space still separates
    // the tag from the message.
    EXPECT_EQ(TextFormatter(FormatSettings{}).format(record), "WARN m" + fill + " \n");
    // When colours are both forced and disabled, disabling wins.
    EXPECT_EQ(
        TextFormatter(
            FormatSettings{.coloursForced = true, .coloursDisabled = true, .absoluteTime = true})
            .format(record),
        "WARN[2021-03-04T09:15:00Z] m" + fill + " \n");
    EXPECT_EQ(TextFormatter(FormatSettings{.coloursForced = true}).format(record),
              "\x1b[33mWARN\x1b[0m m" + fill + " \n");
}

}  // namespace
