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

// Characters that show nothing, or change how the text around them is shown:
// Unicode's format characters (the bidirectional controls among them) and
// the line and paragraph separators.
bool isHidden(std::uint32_t c) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    static constexpr Range ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    if (c < 0x00AD) {
        return false;
    }
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    return false;
}

// A code point as \uHHHH, a pair of surrogates past U+FFFF, as JSON has it.
void appendJsonEscape(std::uint32_t c, std::string& out) {
    if (c > 0xFFFF) {
        c -= 0x10000;
        appendJsonEscape(0xD800 + (c >> 10), out);
        appendJsonEscape(0xDC00 + (c & 0x3FF), out);
        return;
    }
    out += "\\u";
    appendHex(c, 4, out);
}

// Whether any of the eight bytes of `word` is zero, or is `byte`.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

std::uint64_t anyZero(std::uint64_t word) {
    return (word - ones) & ~word & highs;
}

std::uint64_t anyEqual(std::uint64_t word, unsigned char byte) {
    return anyZero(word ^ (ones * byte));
}

// Whether any of the eight bytes of `word` is one that is not written as it
// is: below 0x20, DEL, 0x80 and above, the backslash, and in JSON the quote.
bool anySpecial(std::uint64_t word, bool json) {
    // A byte below 0x20 borrows when 0x20 is taken from it; one of 0x80 and
    // above has its high bit set already.
    std::uint64_t special =
        ((word - ones * 0x20) | word | anyEqual(word, 0x7F) | anyEqual(word, '\\')) & highs;
    if (json) {
        special |= anyEqual(word, '"');
    }
    return special != 0;
}

bool isPlain(unsigned char byte, bool json) {
    return byte >= 0x20 && byte < 0x7F && byte != '\\' && (!json || byte != '"');
}

// Where the bytes from `i` on stop being ones that are written as they are
// (printable ASCII, but for the backslash and, in JSON, the quote): eight at
// a time while none of them is another.
std::size_t plainEnd(std::string_view bytes, std::size_t i, bool json) {
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (anySpecial(word, json)) {
            break;
        }
    }
    while (i < bytes.size() && isPlain(static_cast<unsigned char>(bytes[i]), json)) {
        ++i;
    }
    return i;
}
void appendTextAscii(unsigned char byte, std::string& out) {
    if (byte == '\\') {
        out += "\\\\";
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        out += "\\x";
        appendHex(byte, 2, out);
    } else {
        out += static_cast<char>(byte);
    }
}

void appendJsonAscii(unsigned char byte, std::string& out) {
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
    if (byte < 0x20 || byte == 0x7F) {
        appendJsonEscape(byte, out);
    } else {
        out += static_cast<char>(byte);
    }
}

// The one scan: plain stretches go on as they are, the rest byte by byte or
// character by character in the form's own way.
template <bool json>
void appendEscaped(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Most text needs no escaping: it goes on a stretch at a time.
        if (const std::size_t end = plainEnd(bytes, i, json); end > i) {
            out.append(bytes.substr(i, end - i));
            i = end;
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            json ? appendJsonAscii(byte, out) : appendTextAscii(byte, out);
            ++i;
            continue;
        }
        const std::size_t length = logging::utf8SequenceLength(bytes.substr(i));
        if (length == 0) {
            // Only text sees these: JSON takes bytes that are not UTF-8 as
            // an array.
            out += "\\x";
            appendHex(byte, 2, out);
            ++i;
            continue;
        }
        const std::string_view sequence = bytes.substr(i, length);
        const std::uint32_t c = codePoint(sequence);
        if (json && (isC1(c) || isHidden(c))) {
            appendJsonEscape(c, out);
        } else if (isC1(c)) {
            for (const char b : sequence) {
                out += "\\x";
                appendHex(static_cast<unsigned char>(b), 2, out);
            }
        } else if (isHidden(c)) {
            out += c > 0xFFFF ? "\\U" : "\\u";
            appendHex(c, c > 0xFFFF ? 8 : 4, out);
        } else {
            out.append(sequence);
        }
        i += length;
    }
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = logging::utf8SequenceLength(bytes.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

void appendDisplayText(std::string_view bytes, std::string& out) {
    appendEscaped<false>(bytes, out);
}

void appendJsonValue(std::string_view bytes, std::string& out) {
    if (!isWellFormedUtf8(bytes)) {
        out += '[';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += std::to_string(static_cast<unsigned char>(bytes[i]));
        }
        out += ']';
        return;
    }
    out += '"';
    appendEscaped<true>(bytes, out);
    out += '"';
}

}  // namespace history
