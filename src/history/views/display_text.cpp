#include "history/views/display_text.hpp"

#include "logging/text_formatter.hpp"

namespace history {

void appendDisplayText(std::string_view bytes, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                escape(byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = logging::utf8SequenceLength(bytes.substr(i));
        // U+0080 to U+009F are the C1 controls, which some terminals obey.
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            const std::size_t n = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < n; ++k) {
                escape(static_cast<unsigned char>(bytes[i + k]));
            }
            i += n;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
}

}  // namespace history
