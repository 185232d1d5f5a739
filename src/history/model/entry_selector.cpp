/*
 * Passes entries inside the time window to the sink, holding a probe failure back until a later
 * entry shows whether its run goes on. finish() must follow the last add(), or a held failure is
 * never delivered.
 */
#include "history/model/entry_selector.hpp"

namespace history {

EntrySelector::EntrySelector(TimeFilter filter, EntrySink sink)
    : filter_(filter), sink_(std::move(sink)) {}

void EntrySelector::add(Entry&& entry) {
    if (!filter_.contains(entry.time)) {
        // Dropped before it can end a held run.
        return;
    }
    if (const auto* failed = std::get_if<UsbProbeFailed>(&entry.what)) {
        if (failures_ && failed->followsFailure) {
            auto& held = std::get<UsbProbeFailed>(failures_->what);
            // Two held and one new make 3, still under the first failure's time.
            held.count += failed->count;
            held.lastStamp = failed->lastStamp;
            held.lastTime = failed->lastTime;
            return;
        }
        finish();
        // Constructed in place: finish() left it empty.
        failures_.emplace(std::move(entry));
        return;
    }
    finish();
    sink_(std::move(entry));
}

void EntrySelector::finish() {
    if (failures_) {
        sink_(std::move(*failures_));
        failures_.reset();
    }
}

}  // namespace history
