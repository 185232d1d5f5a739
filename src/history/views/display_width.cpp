#include "history/views/display_width.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace history {
namespace {

using Range = std::pair<char32_t, char32_t>;

constexpr std::array<Range, 7> zeroWidth{{
    {0x0300, 0x036F},  // combining diacritical marks
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},  // zero-width space, joiners, marks
    {0x20D0, 0x20FF},  // combining marks for symbols
    {0xFE00, 0xFE0F},  // variation selectors
    {0xFE20, 0xFE2F},
}};

constexpr std::array<Range, 16> wide{{
    {0x1100, 0x115F},  // Hangul Jamo initials
    {0x2E80, 0x303E},  // CJK radicals, punctuation
    {0x3041, 0x33FF},  // kana, CJK compatibility
    {0x3400, 0x4DBF},  // CJK extension A
    {0x4E00, 0x9FFF},  // CJK unified ideographs
    {0xA000, 0xA4CF},  // Yi
    {0xAC00, 0xD7A3},  // Hangul syllables
    {0xF900, 0xFAFF},  // CJK compatibility ideographs
    {0xFE30, 0xFE4F},  // CJK compatibility forms
    {0xFF00, 0xFF60},  // fullwidth forms
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},  // pictographs, emoticons
    {0x1F900, 0x1F9FF},
    {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD},  // CJK extensions B and on
    {0x30000, 0x3FFFD},
}};

bool within(const auto& ranges, char32_t c) {
    for (const auto& [from, to] : ranges) {
        if (c >= from && c <= to) {
            return true;
        }
    }
    return false;
}

// The character at `pos`: its length in bytes and its columns.
std::pair<std::size_t, std::size_t> characterAt(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        c = lead & 0x0FU;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1FU;
    } else if (lead >= 0x80) {
        return {1, 1};
    }
    if (pos + length > text.size()) {
        return {1, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0U) != 0x80U) {
            return {1, 1};
        }
        c = (c << 6) | (next & 0x3FU);
    }
    if (within(zeroWidth, c)) {
        return {length, 0};
    }
    return {length, within(wide, c) ? 2 : 1};
}

}  // namespace

std::size_t displayWidth(std::string_view shown) {
    std::size_t columns = 0;
    for (std::size_t pos = 0; pos < shown.size();) {
        const auto [length, width] = characterAt(shown, pos);
        pos += length;
        columns += width;
    }
    return columns;
}

std::string keepEnd(std::string_view shown, std::size_t width) {
    if (displayWidth(shown) <= width) {
        return std::string(shown);
    }
    struct Character {
        std::size_t pos;
        std::size_t columns;
    };
    std::vector<Character> characters;
    for (std::size_t pos = 0; pos < shown.size();) {
        const auto [length, columns] = characterAt(shown, pos);
        characters.push_back({pos, columns});
        pos += length;
    }
    const std::size_t room = width > 0 ? width - 1 : 0;
    std::size_t columns = 0;
    std::size_t first = characters.size();
    while (first > 0 && columns + characters[first - 1].columns <= room) {
        columns += characters[--first].columns;
    }
    // A mark that takes no column belongs to the character before it, which
    // did not fit: it goes with it.
    while (first < characters.size() && characters[first].columns == 0) {
        ++first;
    }
    const std::size_t from = first < characters.size() ? characters[first].pos : shown.size();
    return "\u2026" + std::string(shown.substr(from));
}

}  // namespace history
