#pragma once
// Between the timeline and a view: the --since/--until window, and USB probe
// failures in a row told as one entry. Failures are in a row when no USB tree
// and no start of the service came between them (the timeline marks each
// failure that follows one), and no other entry either: a kernel entry
// between two failures keeps them apart, so the timeline stays in order.

#include <optional>

#include "history/model/entry.hpp"
#include "history/model/time_filter.hpp"
#include "history/model/timeline.hpp"

namespace history {

// Keeps the entries within `filter` (by their own times) and folds
// USB probe failures in a row into one entry; hands each on as soon as it is
// whole.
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
