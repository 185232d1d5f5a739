#pragma once
// The one way the history cuts text into lines: at each LF, the LF itself
// dropped; a last line without LF is a line too, and an empty text has none.
// Empty lines are passed on like any other.

#include <cstddef>
#include <string_view>

namespace history {

template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        visit(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

}  // namespace history
