// Checks the one escaping of outside bytes on any input:
// - text: what comes out is printable ASCII, TAB, or well-formed UTF-8 that
//   is neither a C1 control nor a bidirectional control;
// - JSON: what comes out, in quotes, is one valid JSON string of valid UTF-8
//   with no control or bidirectional control left raw, and it reads back as
//   the input with each byte outside well-formed UTF-8 as U+FFFD.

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

bool misleads(std::uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendUtf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The content of a JSON string body (without its quotes), or nothing when it
// is not valid.
std::optional<std::string> readJson(std::string_view body) {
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
        if (e != 'u' || i + 6 > body.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const char h = body[k];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        if (value >= 0xD800 && value <= 0xDFFF) {
            return std::nullopt;  // never written: every code point fits in one escape
        }
        appendUtf8(value, out);
        i += 6;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string text;
    history::appendEscaped(bytes, text, history::Escaping::text);
    for (std::size_t i = 0; i < text.size();) {
        const auto code = next(std::string_view(text).substr(i));
        check(code.has_value());
        check(code->first == '\t' || !misleads(code->first));
        i += code->second;
    }

    std::string json;
    history::appendEscaped(bytes, json, history::Escaping::json);
    const auto read = readJson(json);
    check(read.has_value());
    std::string expected;
    for (std::size_t i = 0; i < bytes.size();) {
        if (const auto code = next(bytes.substr(i))) {
            expected.append(bytes.substr(i, code->second));
            i += code->second;
        } else {
            expected += "\xef\xbf\xbd";
            ++i;
        }
    }
    check(*read == expected);
    return 0;
}
