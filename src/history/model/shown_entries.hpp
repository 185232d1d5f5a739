#pragma once
// One device's entries as every view of entries shows them, in the order of
// its log: within the --since/--until window, USB probe failures in a row as
// one entry (entry_selector.hpp), kernel messages that came back folded
// (repeat_folder.hpp), then narrowed by --kind, --class, --driver and --grep
// (entry_filter.hpp). Repeats are folded before the filter, so an entry
// counts every line it had new, matched or not. Each entry to show goes on
// as soon as it is whole.

#include "history/model/entry_filter.hpp"
#include "history/model/entry_selector.hpp"
#include "history/model/repeat_folder.hpp"
#include "history/model/time_filter.hpp"
#include "history/model/timeline.hpp"

namespace history {

class ShownEntries {
public:
    // `filter` is the caller's and outlives this.
    ShownEntries(TimeFilter window, const EntryFilter& filter, EntrySink show);
    ShownEntries(const ShownEntries&) = delete;
    ShownEntries& operator=(const ShownEntries&) = delete;

    void add(Entry&& entry) { selector_.add(std::move(entry)); }
    // No more entries for now: hands on the failures held back.
    void finish() { selector_.finish(); }

    // Bytes held to fold repeats (repeat_folder.hpp).
    [[nodiscard]] std::size_t bytes() const { return folder_.bytes(); }

private:
    const EntryFilter& filter_;
    EntrySink show_;
    RepeatFolder folder_;
    EntrySelector selector_;
};

}  // namespace history
