#include "history/records/record_splitter.hpp"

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

// Everything the splitter was given, put back together in stream order: the
// stray pieces come from `log` by their offsets.
std::string joined(const RecordSplitter::Result& result, std::string_view log) {
    std::string all;
    std::size_t stray = 0;
    for (std::size_t i = 0; i <= result.records.size(); ++i) {
        for (; stray < result.stray.size() && result.stray[stray].recordsBefore == i; ++stray) {
            all += log.substr(result.stray[stray].offset, result.stray[stray].size);
        }
        if (i < result.records.size()) {
            all += result.records[i].raw;
        }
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
        EXPECT_EQ(joined(result, log), log);
    }
    // Given a byte at a time, the same records come out.
    RecordSplitter bytewise;
    bytewise.beginSource();
    for (const char byte : log) {
        bytewise.feed(std::string_view(&byte, 1));
    }
    bytewise.endSource(false);
    const auto result = std::move(bytewise).finish();
    ASSERT_EQ(result.records.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(result.records[i].message(), messages[i]) << "record " << i;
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
    EXPECT_EQ(result.stray[0].size, 5U);  // "junk\n"
    EXPECT_EQ(result.stray[0].recordsBefore, 0U);
    EXPECT_EQ(result.stray[1].size, 20U);  // "rest of a lost line\n"
    EXPECT_EQ(result.stray[1].source, 1U);
    EXPECT_EQ(result.stray[1].recordsBefore, 2U);
}

TEST(RecordSplitter, ARecordHeaderInTheMiddleOfALineEndsATornRecord) {
    testing_support::EnvGuard tz("TZ", "UTC0");
    const std::string tree = record(logging::LogLevel::info,
                                    "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, "
                                    "480M\n    |__ Port 1: Dev 3, If 0, Class=Hub, Driver=hub/4p, "
                                    "480M\n");
    const std::string kernel = record(logging::LogLevel::info, "[    2.100000] usb 1-1: reset");
    // Without colours too, as a collector stores records.
    logging::FormatSettings plain{.coloursForced = false, .absoluteTime = true};
    const std::string plainKernel = logging::TextFormatter(plain).format(
        logging::LogRecord{logging::LogLevel::info, noon, "[    3.000000] plain"});
    const std::string torn = tree.substr(0, 100);
    // Without colours a header counts only where a line starts: the torn
    // part runs on over the header glued to it, up to the line's end.
    const std::string log = "stray bytes without a line end" + torn + kernel + torn + plainKernel +
                            torn + "\n" + plainKernel;
    RecordSplitter splitter;
    splitter.add(log);
    const auto result = std::move(splitter).finish();
    ASSERT_EQ(result.records.size(), 5U);
    EXPECT_EQ(result.records[0].raw, torn);
    EXPECT_TRUE(result.records[0].torn);
    EXPECT_FALSE(result.records[0].complete);
    EXPECT_EQ(result.records[1].message(), "[    2.100000] usb 1-1: reset");
    EXPECT_FALSE(result.records[1].torn);
    EXPECT_EQ(result.records[2].raw, torn + plainKernel);
    EXPECT_EQ(result.records[3].raw, torn + "\n");
    EXPECT_FALSE(result.records[3].complete);
    EXPECT_EQ(result.records[4].message(), "[    3.000000] plain");
    ASSERT_EQ(result.stray.size(), 1U);
    EXPECT_EQ(result.stray[0].size, 30U);
    EXPECT_EQ(joined(result, log), log);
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
        {"INFO[2026-03-04T10:00:00Z] x", true},                      // no colours
        {"INFO[2026-03-04T10:00:00+01:00] ", true},                  // no colours
        {"\x1b[36mINFO[2026-03-04T10:00:00Z] x", false},             // colour without reset
        {"INFO\x1b[0m[2026-03-04T10:00:00Z] x", false},              // reset without colour
        {"\x1b[1036mINFO\x1b[0m[2026-03-04T10:00:00Z] x", false},    // four digits of colour
        {" \x1b[36mINFO\x1b[0m[2026-03-04T10:00:00Z] x", false},     // not at the start
    };
    for (const auto& h : headers) {
        EXPECT_EQ(history::parseRecordHeader(h.line).has_value(), h.isHeader) << h.line;
        if (h.isHeader) {
            // Found the same after a line end, where it starts, and in the
            // middle of a line only with its colours.
            const bool coloured = h.line.starts_with("\x1b");
            for (const std::string before : {"torn [1] Class=[unknown]\n", "torn [1] Class=[x] "}) {
                const std::string text = before + h.line;
                const auto found = history::findRecordHeader(text);
                if (!coloured && !before.ends_with('\n')) {
                    EXPECT_FALSE(found.has_value()) << h.line;
                    continue;
                }
                ASSERT_TRUE(found.has_value()) << h.line;
                EXPECT_EQ(found->offset, before.size()) << h.line;
                EXPECT_EQ(found->header.size, history::parseRecordHeader(h.line)->size);
            }
        }
    }
}

}  // namespace
