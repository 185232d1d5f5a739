#pragma once
// Lines of one snapshot that the other lacks, counted as a multiset: a line
// listed twice in `after` and once in `before` is new once, and of equal
// lines the later ones are the new ones. Nothing is copied: both sides are
// put in order by position (four bytes a line), not by building a map of the
// lines, so a comparison costs little beside the snapshots themselves. Each
// side is ordered once for both directions.
//
// `Lines` is any list with size() and operator[] whose elements compare with
// < (std::vector<std::string>, LineList).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "history/model/small_sort.hpp"

namespace history {

namespace detail {

// The positions of a snapshot's lines, ordered by line (equal lines keep
// their order): in place for the few lines most snapshots have, on the heap
// beyond.
class OrderedPositions {
public:
    template <class Lines>
    explicit OrderedPositions(const Lines& lines) : size_(lines.size()) {
        if (size_ > few_.size()) {
            many_.resize(size_);
        }
        std::uint32_t* const first = data();
        std::iota(first, first + size_, std::uint32_t{0});
        std::span<std::uint32_t> positions(first, size_);
        stableSort(positions,
                   [&lines](std::uint32_t a, std::uint32_t b) { return lines[a] < lines[b]; });
    }
    OrderedPositions(const OrderedPositions&) = delete;
    OrderedPositions& operator=(const OrderedPositions&) = delete;

    [[nodiscard]] std::size_t size() const { return size_; }
    std::uint32_t operator[](std::size_t i) const { return data()[i]; }

private:
    [[nodiscard]] std::uint32_t* data() { return many_.empty() ? few_.data() : many_.data(); }
    [[nodiscard]] const std::uint32_t* data() const {
        return many_.empty() ? few_.data() : many_.data();
    }
    std::size_t size_;
    std::array<std::uint32_t, 32>
        few_;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled first
    std::vector<std::uint32_t> many_;
};

}  // namespace detail

struct LineDiff {
    std::vector<std::size_t> removed;  // positions in `before` that `after` lacks, ascending
    std::vector<std::size_t> added;    // positions in `after` that `before` lacks, ascending
};

template <class Lines>
LineDiff diffLines(const Lines& before, const Lines& after) {
    const detail::OrderedPositions a(after);
    const detail::OrderedPositions b(before);
    LineDiff diff;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        // The next line in order, from either side, with its equals on both.
        const bool fromAfter = j == b.size() || (i < a.size() && !(before[b[j]] < after[a[i]]));
        const auto& line = fromAfter ? after[a[i]] : before[b[j]];
        std::size_t iEnd = i;
        while (iEnd < a.size() && !(line < after[a[iEnd]])) {
            ++iEnd;
        }
        std::size_t jEnd = j;
        while (jEnd < b.size() && !(line < before[b[jEnd]])) {
            ++jEnd;
        }
        // The first of the equal lines on each side are matched, the rest new
        // (or gone).
        const std::size_t matched = std::min(iEnd - i, jEnd - j);
        for (std::size_t k = i + matched; k < iEnd; ++k) {
            diff.added.push_back(a[k]);
        }
        for (std::size_t k = j + matched; k < jEnd; ++k) {
            diff.removed.push_back(b[k]);
        }
        i = iEnd;
        j = jEnd;
    }
    std::ranges::sort(diff.added);
    std::ranges::sort(diff.removed);
    return diff;
}

}  // namespace history
