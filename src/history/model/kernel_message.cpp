#include "history/model/kernel_message.hpp"

#include <cstddef>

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

std::string_view kernelMessage(std::string_view line) {
    // "[", padding spaces, seconds, ".", the fraction, "]".
    if (!line.starts_with('[')) {
        return line;
    }
    std::size_t pos = line.find_first_not_of(' ', 1);
    if (pos == std::string_view::npos) {
        return line;
    }
    const std::size_t seconds = skipDigits(line, pos);
    if (seconds == pos || seconds >= line.size() || line[seconds] != '.') {
        return line;
    }
    const std::size_t fraction = skipDigits(line, seconds + 1);
    if (fraction == seconds + 1 || fraction >= line.size() || line[fraction] != ']') {
        return line;
    }
    pos = fraction + 1;
    if (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    return line.substr(pos);
}

}  // namespace history
