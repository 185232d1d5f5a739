#pragma once
// The non-empty lines of a snapshot, held as the record's own bytes (taken
// over, never copied) and, for each line, where it lies in them: eight bytes
// a line beside the text, where a string per line would cost forty or more.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/model/lines.hpp"

namespace history {

class LineList {
public:
    LineList() = default;
    // The non-empty lines of `buffer`'s bytes from `offset` on, for `size`
    // bytes; `buffer` is taken over.
    LineList(std::string buffer, std::size_t offset, std::size_t size)
        : buffer_(std::move(buffer)) {
        const std::string_view text = std::string_view(buffer_).substr(offset, size);
        // Room for lines of forty bytes or more (a kernel line's stamp alone
        // is fifteen), so the spans are mostly placed without growing.
        spans_.reserve(text.size() / 40 + 1);
        forEachLine(text, [&](std::string_view line) {
            if (!line.empty()) {
                spans_.push_back({static_cast<std::uint32_t>(line.data() - buffer_.data()),
                                  static_cast<std::uint32_t>(line.size())});
            }
        });
    }

    [[nodiscard]] std::size_t size() const { return spans_.size(); }
    [[nodiscard]] bool empty() const { return spans_.empty(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        return std::string_view(buffer_).substr(spans_[i].offset, spans_[i].size);
    }
    // Each line as a string of its own, for an entry.
    [[nodiscard]] std::vector<std::string> strings() const {
        std::vector<std::string> lines;
        lines.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) {
            lines.emplace_back((*this)[i]);
        }
        return lines;
    }

    // The memory it holds, about.
    [[nodiscard]] std::size_t heldBytes() const {
        return buffer_.capacity() + spans_.capacity() * sizeof(Span);
    }

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::string buffer_;
    std::vector<Span> spans_;
};

}  // namespace history
