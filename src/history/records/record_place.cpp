/*
 * Reads a place line strictly from left to right with one shared position, giving up at the first
 * byte that does not fit.
 */
#include "history/records/record_place.hpp"

#include <array>

namespace history {
namespace {

// Digits up to the next `end`: at most 19, so no number overflows.
std::optional<std::uint64_t> number(std::string_view text, std::size_t& pos, char end) {
    std::uint64_t value = 0;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // The largest number let through, nineteen nines, is below the 64-bit limit of about
        // 1.8e19.
        if (pos - first == 19) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        ++pos;
    }
    if (pos == first || pos >= text.size() || text[pos] != end) {
        return std::nullopt;
    }
    ++pos;
    return value;
}

}  // namespace

std::optional<FoundPlace> parsePlaceLine(std::string_view text) {
    if (!text.starts_with(placeLineStart)) {
        return std::nullopt;
    }
    std::size_t pos = placeLineStart.size();
    // The first field's name is part of placeLineStart, so names[i] stands before values[i + 1]:
    // after "7 " is read as values[0], "seq=" must follow.
    const std::array<std::string_view, 4> names = {"seq=", "offset=", "device-bytes=", "bytes="};
    std::array<std::uint64_t, 5> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool last = i + 1 == values.size();
        const auto value = number(text, pos, last ? '\n' : ' ');
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
        if (!last) {
            if (!text.substr(pos).starts_with(names[i])) {
                return std::nullopt;
            }
            pos += names[i].size();
        }
    }
    // The values are in the order of RecordPlace's members, and pos has already passed the LF, so
    // it is the line's full length.
    return FoundPlace{RecordPlace{values[0], values[1], values[2], values[3], values[4]}, pos};
}

}  // namespace history
