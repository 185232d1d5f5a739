#pragma once
// Turns the records of the log, in the order they were written, into entries:
// a restart for each start-up record; for the USB tree the lines added and
// removed against the tree before; for the kernel list the lines that are new;
// USB probe failures. After a restart, and at the start of the log, the first
// snapshot of each probe is a baseline, not a change. A failed USB probe
// leaves the last tree in place, so the tree that follows is compared with
// the one before the failure. Where a record cannot be placed (an empty output
// that either probe could have given, an unknown record, one cut short), a
// note says so and the state stays as it was.

#include <vector>

#include "history/entry.hpp"
#include "history/record_splitter.hpp"
#include "history/time_filter.hpp"

namespace history {

std::vector<Entry> buildTimeline(const std::vector<SplitRecord>& records);

// Keeps the entries within `filter`, then folds USB probe failures that follow
// each other into one entry.
std::vector<Entry> selectEntries(std::vector<Entry> entries, const TimeFilter& filter);

}  // namespace history
