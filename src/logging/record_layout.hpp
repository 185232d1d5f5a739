#pragma once
// The header that starts every record of the log file, piece by piece:
//   colourStart <colour number> colourEnd  LEVL  colourReset  "[" stamp "]" SP
// (the two colour sequences only when colours are on, the bracketed stamp
// only with absolute times). The formatter writes these pieces and
// tallowfen-history recognises records by them, so both read one definition.

#include <cstddef>
#include <string_view>

#include "logging/log_level.hpp"

namespace logging::layout {

inline constexpr std::string_view colourStart = "\x1b[";
inline constexpr char colourEnd = 'm';
inline constexpr std::size_t maxColourDigits = 3;
inline constexpr std::string_view colourReset = "\x1b[0m";
inline constexpr std::size_t levelTextSize = 4;  // capitals, from the level's name
inline constexpr char stampOpen = '[';
inline constexpr char stampClose = ']';
inline constexpr char separator = ' ';
// "2024-03-05T14:22:10Z" or "2024-03-05T14:22:10+01:00".
inline constexpr std::size_t stampSizeUtc = 20;
inline constexpr std::size_t stampSizeWithOffset = 25;
inline constexpr std::size_t maxHeaderSize = colourStart.size() + maxColourDigits + 1 +
                                             levelTextSize + colourReset.size() + 1 +
                                             stampSizeWithOffset + 2;

// The SGR foreground colour of a level's tag.
constexpr std::string_view colourNumber(LogLevel level) {
    switch (level) {
        case LogLevel::panic:
        case LogLevel::fatal:
        case LogLevel::error:
            return "31";  // red
        case LogLevel::warning:
            return "33";  // yellow
        case LogLevel::debug:
        case LogLevel::trace:
            return "37";  // white
        case LogLevel::info:
        default:
            return "36";  // cyan
    }
}

}  // namespace logging::layout
