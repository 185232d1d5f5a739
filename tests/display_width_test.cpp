// The columns a shown text takes, and cutting a text to a column's width.

#include "history/views/display_width.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
    struct WidthCase {
        std::string text;
        std::size_t columns;
    };
    const std::vector<WidthCase> cases = {
        {"", 0},
        {"board-7", 7},
        {"caf\xc3\xa9", 4},               // é, two bytes
        {"cafe\xcc\x81", 4},              // e and a combining acute
        {"\xe6\x9d\xb1\xe4\xba\xac", 4},  // two wide ideographs
        {"\xf0\x9f\x94\x8c usb", 6},      // an emoji, wide
        {"dev\\x1b[2J\\u202e", 16},       // escapes as they are shown
        {"\xff", 1},                      // not UTF-8: a byte a column
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history::displayWidth(c.text), c.columns) << c.text;
    }
}

TEST(DisplayWidth, KeepsTheEndOfWhatIsWiderThanTheColumn) {
    struct CutCase {
        std::string text;
        std::string fitted;  // to 20 columns
    };
    const std::string twenty = "rack-3-shelf-2-board";
    const std::string tokyo = "\xe6\x9d\xb1\xe4\xba\xac";  // two wide ideographs
    const std::vector<CutCase> cases = {
        {"board-7", "board-7"},
        {twenty, twenty},
        {twenty + "7", "\u2026ck-3-shelf-2-board7"},
        {"warehouse-north-dock-cam-0001", "\u2026north-dock-cam-0001"},
        {"warehouse-north-dock-cam-0002", "\u2026north-dock-cam-0002"},
        {twenty + "-caf\xc3\xa9", "\u2026-shelf-2-board-caf\xc3\xa9"},
        // Ten wide characters fill the column; one more keeps nine, as a
        // tenth would not leave room for the ellipsis.
        {tokyo + tokyo + tokyo + tokyo + tokyo, tokyo + tokyo + tokyo + tokyo + tokyo},
        {"!" + tokyo + tokyo + tokyo + tokyo + tokyo,
         "\u2026" + tokyo.substr(3) + tokyo + tokyo + tokyo + tokyo},
        // A combining mark stays with its letter, which did not fit.
        {"xyzabcdefghijklmnopqrse\xcc\x81", "\u2026bcdefghijklmnopqrse\xcc\x81"},
        {"12e\xcc\x81"
         "abcdefghijklmnopqrs",
         "\u2026abcdefghijklmnopqrs"},
    };
    for (const auto& c : cases) {
        const std::string fitted = history::keepEnd(c.text, 20);
        EXPECT_EQ(fitted, c.fitted) << c.text;
        EXPECT_LE(history::displayWidth(fitted), 20U) << c.text;
    }
}

}  // namespace
