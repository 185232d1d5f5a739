/*
 * Builds a finished log line from a record. `format` prepares the level tag, the stamp and the
 * fill first, so that it knows the exact size before it allocates, and then copies the pieces into
 * the string in the order that size was summed. The fill comes from `countCharacters`, which steps
 * through the message with `utf8SequenceLength`. The digit writers take an output pointer and
 * return the position just past what they wrote, which lets `formatTimestamp` chain them.
 */
#include "logging/text_formatter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "logging/record_layout.hpp"
#include "platform/local_time.hpp"

namespace logging {
namespace {

// Two digits of a value from 0 to 99.
char* putTwo(char* out, int value) {
    // A value outside 0 to 99 would give characters that are no digits, so callers reduce it
    // first.
    const auto v = static_cast<unsigned>(value);
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
}

char* putYear(char* out, std::int64_t year) {
    if (year >= 0 && year <= 9999) {
        // Splits the year into two pairs: 2024 becomes 20 and 24, and 7 becomes 00 and 07, so four
        // digits come out.
        return putTwo(putTwo(out, static_cast<int>(year / 100)), static_cast<int>(year % 100));
    }
    // Only reachable with instants far from now; keep every digit rather
    // than print a wrong year.
    return std::to_chars(out, out + 20, year).ptr;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // bounds of the second byte, which rule out
    unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
    // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so
    // neither range is accepted as a lead byte. E0 80 80 fails on its second byte, below A0, and
    // ED A0 80, a surrogate, on one above 9F.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of the text is refused before its
    // missing bytes are read.
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::size_t countCharacters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    std::size_t i = 0;
    // Eight bytes at a time while they are all ASCII, one character each.
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    // Never counts past the limit: with a limit of 44 this runs at most five times, to 40, and the
    // loop below counts the last four singly. That loop also takes over at the first word holding
    // a non-ASCII byte.
    while (i + 8 <= text.size() && count + 8 <= limit) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & highBits) != 0) {
            break;
        }
        i += 8;
        count += 8;
    }
    while (i < text.size() && count < limit) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else {
            // A byte outside any well-formed sequence counts alone.
            i += std::max<std::size_t>(utf8SequenceLength(text.substr(i)), 1);
        }
        ++count;
    }
    return count;
}

std::size_t formatTimestamp(std::chrono::system_clock::time_point time, char* out) {
    using namespace std::chrono;
    // Rounds down, also before 1970: half a second before the epoch gives -1, where a plain cast
    // would give 0.
    const auto seconds = floor<std::chrono::seconds>(time).time_since_epoch().count();
    // Outside what a broken-down time can express: the epoch in UTC.
    const platform::LocalTime local =
        platform::localTime(seconds).value_or(platform::LocalTime{1970, 1, 1, 0, 0, 0, 0});
    char* p = out;
    p = putYear(p, local.year);
    *p++ = '-';
    p = putTwo(p, local.month);
    *p++ = '-';
    p = putTwo(p, local.day);
    *p++ = 'T';
    p = putTwo(p, local.hour);
    *p++ = ':';
    p = putTwo(p, local.minute);
    *p++ = ':';
    p = putTwo(p, local.second);
    const long offset = local.offset;
    if (offset == 0) {
        *p++ = 'Z';
    } else {
        // The sign is written separately, so the divisions work on a positive number: -12600 gives
        // 3 hours and 210 % 60 = 30 minutes, written as -03:30.
        const long magnitude = offset < 0 ? -offset : offset;
        *p++ = offset < 0 ? '-' : '+';
        p = putTwo(p, static_cast<int>((magnitude / 3600) % 100));
        *p++ = ':';
        p = putTwo(p, static_cast<int>((magnitude / 60) % 60));
    }
    return static_cast<std::size_t>(p - out);
}

std::array<char, layout::levelTextSize> levelTag(LogLevel level) {
    std::array<char, layout::levelTextSize> tag{};
    const std::string_view name = levelName(level);
    for (std::size_t i = 0; i < tag.size(); ++i) {
        // A name shorter than the tag is filled up with spaces, so the tag has the same width for
        // every level.
        const char c = i < name.size() ? name[i] : ' ';
        tag[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return tag;
}

std::string TextFormatter::format(const LogRecord& record) const {
    std::string_view message = record.message;
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    // Counting stops at the field width, so a long message costs no full scan; it gets no fill but
    // is still written whole.
    const std::size_t characters = countCharacters(message, messageFieldWidth);
    const std::size_t fill = characters < messageFieldWidth ? messageFieldWidth - characters : 0;

    char stamp[48];
    const std::size_t stampSize = settings_.absoluteTime ? formatTimestamp(record.time, stamp) : 0;
    const bool coloured = settings_.coloursForced && !settings_.coloursDisabled;

    const std::array<char, layout::levelTextSize> levelText = levelTag(record.level);

    const std::string_view colour = layout::colourNumber(record.level);
    const std::size_t colourSize =
        coloured ? layout::colourStart.size() + colour.size() + 1 + layout::colourReset.size() : 0;
    // Must match the writes below byte for byte: the 1 is the separator, the final 2 the closing
    // space and the line feed. A 7-character message has a fill of 37, so 38 spaces follow it.
    const std::size_t size = colourSize + levelText.size() + (stampSize > 0 ? stampSize + 2 : 0) +
                             1 + message.size() + fill + 2;

    // One allocation, each piece copied once.
    std::string out;
    out.resize_and_overwrite(size, [&](char* p, std::size_t) {
        const auto put = [&p](std::string_view piece) {
            if (!piece.empty()) {
                std::memcpy(p, piece.data(), piece.size());
                p += piece.size();
            }
        };
        if (coloured) {
            put(layout::colourStart);
            put(colour);
            *p++ = layout::colourEnd;
        }
        put({levelText.data(), levelText.size()});
        if (coloured) {
            put(layout::colourReset);
        }
        if (stampSize > 0) {
            *p++ = layout::stampOpen;
            put({stamp, stampSize});
            *p++ = layout::stampClose;
        }
        *p++ = layout::separator;
        put(message);
        std::memset(p, ' ', fill + 1);
        p += fill + 1;
        *p = '\n';
        return size;
    });
    return out;
}

}  // namespace logging
