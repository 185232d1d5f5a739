#pragma once
// A stable sort for the short lists a snapshot is made of (a USB tree's
// lines, a kernel list): a few elements are put in order in place, with no
// buffer to allocate, as a merge sort would; longer lists are merge sorted.

#include <algorithm>
#include <cstddef>
#include <utility>

namespace history {

inline constexpr std::size_t fewElements = 16;

template <class Range, class Less>
void stableSort(Range&& items, Less less) {
    if (items.size() > fewElements) {
        std::ranges::stable_sort(items, less);
        return;
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
        auto moving = std::move(items[i]);
        std::size_t j = i;
        for (; j > 0 && less(moving, items[j - 1]); --j) {
            items[j] = std::move(items[j - 1]);
        }
        items[j] = std::move(moving);
    }
}

}  // namespace history
