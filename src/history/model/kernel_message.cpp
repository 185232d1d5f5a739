/*
 * Finds the stamp at the start of a kernel line by scanning it once, and cuts it off to leave the
 * message, without copying.
 */
#include "history/model/kernel_message.hpp"

namespace history {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the digits from `pos` on.
std::size_t skipDigits(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isDigit(text[pos])) {
        ++pos;
    }
    return pos;
}

}  // namespace

std::optional<std::size_t> kernelStampSize(std::string_view line) {
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    const std::size_t digits = line.find_first_not_of(' ', 1);
    if (digits == std::string_view::npos) {
        return std::nullopt;
    }
    // For "[   12.345678] usb", `digits` is 4, `point` 6 and `close` 13, so the size is 14. The
    // scan may stop at the line's end, hence the bounds checks before indexing.
    const std::size_t point = skipDigits(line, digits);
    if (point == digits || point >= line.size() || line[point] != '.') {
        return std::nullopt;
    }
    const std::size_t close = skipDigits(line, point + 1);
    if (close == point + 1 || close >= line.size() || line[close] != ']') {
        return std::nullopt;
    }
    return close + 1;
}

std::string_view kernelMessage(std::string_view line) {
    const auto stamp = kernelStampSize(line);
    if (!stamp) {
        return line;
    }
    std::size_t pos = *stamp;
    // Further spaces stay, as part of the message; a line that is only a stamp gives an empty one.
    if (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    return line.substr(pos);
}

}  // namespace history
