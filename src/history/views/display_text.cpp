#include "history/views/display_text.hpp"

#include <cstdint>
#include <cstring>

#include "logging/text_formatter.hpp"

namespace history {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::uint32_t value, int digits, std::string& out) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hexDigits[(value >> shift) & 0xF];
    }
}

// The code point of a well-formed sequence of `length` bytes.
std::uint32_t codePoint(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 2:
            return (byte(0) & 0x1FU) << 6 | (byte(1) & 0x3FU);
        case 3:
            return (byte(0) & 0x0FU) << 12 | (byte(1) & 0x3FU) << 6 | (byte(2) & 0x3FU);
        default:
            return (byte(0) & 0x07U) << 18 | (byte(1) & 0x3FU) << 12 | (byte(2) & 0x3FU) << 6 |
                   (byte(3) & 0x3FU);
    }
}

bool isC1(std::uint32_t c) {
    return c >= 0x80 && c <= 0x9F;
}

// Controls that change the direction in which the text around them is shown.
bool isBidiControl(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendAscii(unsigned char byte, std::string& out, Escaping form) {
    const bool control = byte < 0x20 || byte == 0x7F;
    if (form == Escaping::text) {
        if (control && byte != '\t') {
            out += "\\x";
            appendHex(byte, 2, out);
        } else {
            out += static_cast<char>(byte);
        }
        return;
    }
    switch (byte) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        default:
            break;
    }
    if (control) {
        out += "\\u";
        appendHex(byte, 4, out);
    } else {
        out += static_cast<char>(byte);
    }
}

// Whether any of the eight bytes of `word` is `byte`.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

std::uint64_t anyZero(std::uint64_t word) {
    return (word - ones) & ~word & highs;
}

std::uint64_t anyEqual(std::uint64_t word, unsigned char byte) {
    return anyZero(word ^ (ones * byte));
}

// Whether any of the eight bytes of `word` is one that is not written as it
// is: below 0x20, DEL, 0x80 and above, and for JSON the quote and backslash.
bool anySpecial(std::uint64_t word, Escaping form) {
    // A byte below 0x20 borrows when 0x20 is taken from it; one of 0x80 and
    // above has its high bit set already.
    std::uint64_t special = ((word - ones * 0x20) | word | anyEqual(word, 0x7F)) & highs;
    if (form != Escaping::text) {
        special |= anyEqual(word, '"') | anyEqual(word, '\\');
    }
    return special != 0;
}

bool isPlain(unsigned char byte, Escaping form) {
    return byte >= 0x20 && byte < 0x7F && (form == Escaping::text || (byte != '"' && byte != '\\'));
}

// Where the bytes from `i` on stop being ones that are written as they are
// (printable ASCII, but for the quote and backslash of a JSON string): eight
// at a time while none of them is another.
std::size_t plainEnd(std::string_view bytes, std::size_t i, Escaping form) {
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (anySpecial(word, form)) {
            break;
        }
    }
    while (i < bytes.size() && isPlain(static_cast<unsigned char>(bytes[i]), form)) {
        ++i;
    }
    return i;
}

}  // namespace

void appendEscaped(std::string_view bytes, std::string& out, Escaping form) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Most text needs no escaping: it goes on a stretch at a time.
        if (const std::size_t end = plainEnd(bytes, i, form); end > i) {
            out.append(bytes.substr(i, end - i));
            i = end;
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            appendAscii(byte, out, form);
            ++i;
            continue;
        }
        const std::size_t length = logging::utf8SequenceLength(bytes.substr(i));
        if (length == 0) {
            if (form == Escaping::text) {
                out += "\\x";
                appendHex(byte, 2, out);
            } else {
                out += "\\ufffd";
            }
            ++i;
            continue;
        }
        const std::string_view sequence = bytes.substr(i, length);
        const std::uint32_t c = codePoint(sequence);
        if (isC1(c) && form == Escaping::text) {
            for (const char b : sequence) {
                out += "\\x";
                appendHex(static_cast<unsigned char>(b), 2, out);
            }
        } else if (isC1(c) || isBidiControl(c)) {
            out += "\\u";
            appendHex(c, 4, out);
        } else {
            out.append(sequence);
        }
        i += length;
    }
}

}  // namespace history
