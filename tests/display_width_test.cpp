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

TEST(DisplayWidth, CutsWhatIsWiderThanTheColumnWithAnEllipsis) {
    struct CutCase {
        std::string text;
        std::string fitted;  // to 20 columns
    };
    const std::string twenty = "rack-3-shelf-2-board";
    const std::vector<CutCase> cases = {
        {"board-7", "board-7"},
        {twenty, twenty},
        {twenty + "7", "rack-3-shelf-2-boar\u2026"},
        {"caf\xc3\xa9-" + twenty, "caf\xc3\xa9-rack-3-shelf-2\u2026"},
        // Ten wide characters fill the column; one more cuts to nine, as a
        // tenth would not leave room for the ellipsis.
        {"\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1"
         "\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac",
         "\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1"
         "\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac"},
        {"\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1"
         "\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac!",
         "\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1\xe4\xba\xac\xe6\x9d\xb1"
         "\xe4\xba\xac\xe6\x9d\xb1\u2026"},
        // A combining mark stays with its letter.
        {"abcdefghijklmnopqrse\xcc\x81xyz", "abcdefghijklmnopqrs\u2026"},
        {"abcdefghijklmnopqre\xcc\x81xyz", "abcdefghijklmnopqre\xcc\x81\u2026"},
    };
    for (const auto& c : cases) {
        const std::string fitted = history::fitToWidth(c.text, 20);
        EXPECT_EQ(fitted, c.fitted) << c.text;
        EXPECT_LE(history::displayWidth(fitted), 20U) << c.text;
    }
}

}  // namespace
