#include "history/record_splitter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"

using namespace std::chrono;
using history::RecordSplitter;

namespace {

const sys_seconds noon = sys_days{2026y / 3 / 4} + 12h;

std::string record(logging::LogLevel level, std::string_view message) {
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    return formatter.format(logging::LogRecord{level, noon, message});
}

// Everything the splitter was given, put back together in stream order.
std::string joined(const RecordSplitter::Result& result) {
    std::string all;
    for (const auto& stray : result.stray) {
        if (stray.source == 0 && all.empty()) {
            all += stray.bytes;
        }
    }
    for (const auto& rec : result.records) {
        all += rec.raw;
    }
    return all;
}

TEST(RecordSplitter, MessagesComeBackAsTheyWereGivenWhateverTheirBytes) {
    testing_support::EnvGuard tz("TZ", "<-05>5");
    // Messages the fill leaves alone: long, or ending in something else than a space.
    const std::vector<std::string> messages = {
        "getLsUsb error",
        "",
        "three\nlines\nhere",
        std::string("nul \0 and \xff\xfe and \xe2\x82 cut", 22),
        // A line inside a message that looks like a header but for its stamp.
        "first\n\x1b[36mINFO\x1b[0m[2026-02-30T10:00:00Z] not a record",
        "crlf\r\nand a final CR\r",
        std::string(300, 'x') + "\n" + std::string(50, ' ') + "kept because the field is long  ",
    };
    std::string log;
    for (const auto& message : messages) {
        log += record(logging::LogLevel::info, message);
    }
    // Fed in two sources cut at any byte (inside a header too), the result is the same.
    const std::size_t insideSecondHeader = record(logging::LogLevel::info, messages[0]).size() + 10;
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{47}, insideSecondHeader, log.size() / 2, log.size()}) {
        RecordSplitter splitter;
        splitter.add(std::string_view(log).substr(0, cut));
        splitter.add(std::string_view(log).substr(cut));
        const auto result = std::move(splitter).finish();
        ASSERT_EQ(result.records.size(), messages.size()) << "cut at " << cut;
        EXPECT_TRUE(result.stray.empty());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(result.records[i].message(), messages[i]) << "record " << i;
            EXPECT_TRUE(result.records[i].complete);
            EXPECT_EQ(result.records[i].level, "INFO");
            EXPECT_EQ(result.records[i].stamp, "2026-03-04T07:00:00-05:00");
            EXPECT_EQ(result.records[i].time, noon);
        }
        EXPECT_EQ(joined(result), log);
    }
}

TEST(RecordSplitter, ACutSourceEndsItsLastRecordAndStrayBytesAreKept) {
    testing_support::EnvGuard tz("TZ", "UTC0");
    const std::string first = record(logging::LogLevel::error, "getLsUsb error");
    const std::string second = record(logging::LogLevel::info, "a\nb\nc");
    RecordSplitter splitter;
    splitter.add("junk\n" + first + second.substr(0, 50), /*cutAtEnd=*/true);
    splitter.add("rest of a lost line\n" + second);
    const auto result = std::move(splitter).finish();
    ASSERT_EQ(result.records.size(), 3U);
    EXPECT_EQ(result.records[0].message(), "getLsUsb error");
    EXPECT_EQ(result.records[0].level, "ERRO");
    EXPECT_FALSE(result.records[1].complete);
    EXPECT_EQ(result.records[1].raw, second.substr(0, 50));
    EXPECT_EQ(result.records[2].message(), "a\nb\nc");
    EXPECT_EQ(result.records[2].source, 1U);
    ASSERT_EQ(result.stray.size(), 2U);
    EXPECT_EQ(result.stray[0].bytes, "junk\n");
    EXPECT_EQ(result.stray[1].bytes, "rest of a lost line\n");
    EXPECT_EQ(result.stray[1].source, 1U);
}

TEST(RecordSplitter, HeadersAreReadStrictly) {
    struct HeaderCase {
        std::string line;
        bool isHeader;
    };
    const std::vector<HeaderCase> headers = {
        {"\x1b[36mINFO\x1b[0m[2026-03-04T10:00:00+01:00] x", true},
        {"\x1b[31mERRO\x1b[0m[2026-03-04T10:00:00Z] x", true},
        {"\x1b[36mUNKN\x1b[0m[2026-03-04T10:00:00Z] ", true},
        {"\x1b[36mINFO\x1b[0m[2026-03-04T10:00:00Z]x", false},       // no separator
        {"\x1b[36mInfo\x1b[0m[2026-03-04T10:00:00Z] x", false},      // not capitals
        {"\x1b[36mINFO\x1b[0m[2026-03-04T24:00:00Z] x", false},      // hour 24
        {"\x1b[36mINFO\x1b[0m[2026-03-04 10:00:00Z] x", false},      // space for T
        {"\x1b[36mINFO\x1b[0m[2026-03-04T10:00:00.5Z] x", false},    // fraction
        {"\x1b[36mINFO\x1b[0m[2026-03-04T10:00:00+0100] x", false},  // offset without colon
        {"INFO[2026-03-04T10:00:00Z] x", false},                     // no colours
        {" \x1b[36mINFO\x1b[0m[2026-03-04T10:00:00Z] x", false},     // not at the start
    };
    for (const auto& h : headers) {
        EXPECT_EQ(history::parseRecordHeader(h.line).has_value(), h.isHeader) << h.line;
    }
}

}  // namespace
