#pragma once
// Lines of one snapshot that the other lacks, counted as a multiset: a line
// listed twice in `after` and once in `before` is new once, and of equal
// lines the later ones are the new ones. Nothing is copied: both sides are
// put in order by position (four bytes a line), not by building a map of the
// lines, so a comparison costs little beside the snapshots themselves.
//
// `Lines` is any list with size() and operator[] whose elements compare with
// < (std::vector<std::string>, LineList).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace history {

namespace detail {

// The positions of `lines`, ordered by line; equal lines keep their order.
template <class Lines>
std::vector<std::uint32_t> orderedPositions(const Lines& lines) {
    std::vector<std::uint32_t> positions(lines.size());
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    std::ranges::stable_sort(
        positions, [&lines](std::uint32_t a, std::uint32_t b) { return lines[a] < lines[b]; });
    return positions;
}

}  // namespace detail

// The positions in `after` of the lines that `before` lacks, ascending.
template <class Lines>
std::vector<std::size_t> unmatchedIn(const Lines& after, const Lines& before) {
    const std::vector<std::uint32_t> a = detail::orderedPositions(after);
    const std::vector<std::uint32_t> b = detail::orderedPositions(before);
    std::vector<std::size_t> missing;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size();) {
        const auto& line = after[a[i]];
        std::size_t iEnd = i + 1;
        while (iEnd < a.size() && !(line < after[a[iEnd]])) {
            ++iEnd;
        }
        while (j < b.size() && before[b[j]] < line) {
            ++j;
        }
        std::size_t jEnd = j;
        while (jEnd < b.size() && !(line < before[b[jEnd]])) {
            ++jEnd;
        }
        // The first of the equal lines in `after` are matched, the rest new.
        for (std::size_t k = i + std::min(iEnd - i, jEnd - j); k < iEnd; ++k) {
            missing.push_back(a[k]);
        }
        i = iEnd;
        j = jEnd;
    }
    std::ranges::sort(missing);
    return missing;
}

}  // namespace history
