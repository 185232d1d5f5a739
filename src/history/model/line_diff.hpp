#pragma once
// Lines of one snapshot that the other lacks, counted as a multiset: a line
// listed twice in `after` and once in `before` is new once. Order is kept.
// Nothing is copied but the result.

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace history {

// The positions in `after` of the lines that `before` lacks.
template <class Line>
std::vector<std::size_t> unmatchedIn(const std::vector<Line>& after,
                                     const std::vector<Line>& before) {
    std::map<std::reference_wrapper<const Line>, std::size_t, std::less<Line>> available;
    for (const Line& line : before) {
        ++available[std::cref(line)];
    }
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < after.size(); ++i) {
        auto it = available.find(std::cref(after[i]));
        if (it != available.end() && it->second > 0) {
            --it->second;
        } else {
            missing.push_back(i);
        }
    }
    return missing;
}

template <class Line>
std::vector<Line> linesNotIn(const std::vector<Line>& after, const std::vector<Line>& before) {
    std::vector<Line> missing;
    for (const std::size_t i : unmatchedIn(after, before)) {
        missing.push_back(after[i]);
    }
    return missing;
}

}  // namespace history
