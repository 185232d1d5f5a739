// Checks the one escaping of outside bytes on any input:
// - text: what comes out is printable ASCII, TAB, or well-formed UTF-8 that
//   is neither a control nor a character that hides or reorders text, and
//   reading its escapes back gives the input exactly: two inputs never show
//   alike;
// - JSON: well-formed UTF-8 comes out as one valid JSON string of valid
//   UTF-8 with nothing that misleads left raw, which reads back as the input
//   exactly; anything else as the array of its byte values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "history/views/display_text.hpp"
#include "logging/text_formatter.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The code point of the well-formed sequence at the start of `bytes`, and its
// length, or nothing.
std::optional<std::pair<std::uint32_t, std::size_t>> next(std::string_view bytes) {
    const std::size_t length = logging::utf8SequenceLength(bytes);
    if (length == 0) {
        return std::nullopt;
    }
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::uint32_t c = 0;
    switch (length) {
        case 1:
            c = b(0);
            break;
        case 2:
            c = (b(0) & 0x1FU) << 6 | (b(1) & 0x3FU);
            break;
        case 3:
            c = (b(0) & 0x0FU) << 12 | (b(1) & 0x3FU) << 6 | (b(2) & 0x3FU);
            break;
        default:
            c = (b(0) & 0x07U) << 18 | (b(1) & 0x3FU) << 12 | (b(2) & 0x3FU) << 6 | (b(3) & 0x3FU);
    }
    return std::pair{c, length};
}

// What must never be written raw: controls, C1 controls, the bidirectional
// controls, and the other characters that show nothing (a few of each kind:
// the escaping's own list is longer).
bool misleads(std::uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x00AD || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xE0020 && c <= 0xE007F);
}

void appendUtf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// `digits` lower-case hex digits at `at`, or nothing.
std::optional<std::uint32_t> hexAt(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t k = at; k < at + digits; ++k) {
        const char h = text[k];
        const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The bytes the text form stands for, or nothing when it is not one.
std::optional<std::string> readText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            const auto code = next(text.substr(i));
            if (!code || (code->first != '\t' && misleads(code->first))) {
                return std::nullopt;
            }
            out.append(text.substr(i, code->second));
            i += code->second;
            continue;
        }
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const char e = text[i + 1];
        if (e == '\\') {
            out += '\\';
            i += 2;
        } else if (e == 'x') {
            const auto byte = hexAt(text, i + 2, 2);
            if (!byte) {
                return std::nullopt;
            }
            out += static_cast<char>(*byte);
            i += 4;
        } else if (e == 'u' || e == 'U') {
            const std::size_t digits = e == 'u' ? 4 : 8;
            const auto c = hexAt(text, i + 2, digits);
            if (!c) {
                return std::nullopt;
            }
            appendUtf8(*c, out);
            i += 2 + digits;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The content of a JSON string value (quotes included), or nothing when it
// is not valid.
std::optional<std::string> readJson(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return std::nullopt;
    }
    const std::string_view body = value.substr(1, value.size() - 2);
    std::string out;
    std::size_t i = 0;
    while (i < body.size()) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '"' || c < 0x20) {
            return std::nullopt;
        }
        if (c != '\\') {
            const auto code = next(body.substr(i));
            if (!code || misleads(code->first)) {
                return std::nullopt;
            }
            out.append(body.substr(i, code->second));
            i += code->second;
            continue;
        }
        if (i + 1 >= body.size()) {
            return std::nullopt;
        }
        const char e = body[i + 1];
        const std::string_view simple = "\"\\/bfnrt";
        const std::string_view meant = "\"\\/\b\f\n\r\t";
        if (const auto k = simple.find(e); k != std::string_view::npos) {
            out += meant[k];
            i += 2;
            continue;
        }
        const auto unit = e == 'u' ? hexAt(body, i + 2, 4) : std::nullopt;
        if (!unit) {
            return std::nullopt;
        }
        i += 6;
        std::uint32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return std::nullopt;  // a low surrogate alone
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            const auto low = i + 1 < body.size() && body[i] == '\\' && body[i + 1] == 'u'
                                 ? hexAt(body, i + 2, 4)
                                 : std::nullopt;
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return std::nullopt;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
        }
        appendUtf8(code, out);
    }
    return out;
}

std::string byteArray(std::string_view bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out += ']';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string text;
    history::appendDisplayText(bytes, text);
    const auto readBack = readText(text);
    check(readBack.has_value() && *readBack == bytes);

    std::string json;
    history::appendJsonValue(bytes, json);
    if (history::isWellFormedUtf8(bytes)) {
        const auto read = readJson(json);
        check(read.has_value() && *read == bytes);
    } else {
        check(json == byteArray(bytes));
    }
    return 0;
}
