#pragma once
// Lines of one snapshot that the other lacks, counted as a multiset: a line
// listed twice in `after` and once in `before` is new once. Order is kept.

#include <map>
#include <vector>

namespace history {

template <class Line>
std::vector<Line> linesNotIn(const std::vector<Line>& after, const std::vector<Line>& before) {
    std::map<Line, int> available;
    for (const Line& line : before) {
        ++available[line];
    }
    std::vector<Line> missing;
    for (const Line& line : after) {
        auto it = available.find(line);
        if (it != available.end() && it->second > 0) {
            --it->second;
        } else {
            missing.push_back(line);
        }
    }
    return missing;
}

}  // namespace history
