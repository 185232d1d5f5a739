#pragma once
// Between the timeline and a view: the --since/--until window, and USB probe
// failures in a row told as one entry.

#include <optional>

#include "history/model/entry.hpp"
#include "history/model/time_filter.hpp"
#include "history/model/timeline.hpp"

namespace history {

// Keeps the entries within `filter` and folds USB probe failures that follow
// each other into one entry; hands each on as soon as it is whole.
class EntrySelector {
public:
    EntrySelector(TimeFilter filter, EntrySink sink);
    void add(Entry&& entry);
    // No more entries: hands on the one held back.
    void finish();

private:
    TimeFilter filter_;
    EntrySink sink_;
    std::optional<Entry> failures_;  // probe failures, while more may follow
};

}  // namespace history
