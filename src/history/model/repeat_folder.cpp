#include "history/model/repeat_folder.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "history/model/kernel_message.hpp"

namespace history {
namespace {

// What one remembered message costs besides its bytes: the list node, the
// index's node and bucket, the allocator's headers.
constexpr std::size_t perMessage = 160;

// A short string lives inside the node.
std::size_t stringCost(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 1 : 0;
}

}  // namespace

std::size_t RepeatFolder::costOf(const Seen& seen) {
    return perMessage + stringCost(seen.message) + stringCost(seen.firstStamp);
}

RepeatFolder::Seen& RepeatFolder::touch(std::string_view message, const Entry& entry,
                                        bool& created) {
    if (const auto found = index_.find(message); found != index_.end()) {
        created = false;
        order_.splice(order_.begin(), order_, found->second);
        return order_.front();
    }
    created = true;
    order_.push_front(Seen{std::string(message), 1, entry.time, entry.stamp, entries_, 0});
    Seen& seen = order_.front();
    index_.emplace(seen.message, order_.begin());
    bytes_ += costOf(seen);
    // The message just added stays, even alone past the budget: it is in
    // use until the entry is folded.
    while (bytes_ > budget_ && order_.size() > 1) {
        forgetOldest();
    }
    return order_.front();
}

void RepeatFolder::forgetOldest() {
    const Seen& oldest = order_.back();
    bytes_ -= costOf(oldest);
    index_.erase(oldest.message);
    order_.pop_back();
}

void RepeatFolder::fold(Entry& entry) {
    if (auto* baseline = std::get_if<KernelBaseline>(&entry.what)) {
        ++entries_;
        for (const std::string& line : baseline->lines) {
            const std::string_view message = kernelMessage(line);
            if (message.size() > longestKernelMessage) {
                continue;
            }
            bool created = false;
            Seen& seen = touch(message, entry, created);
            if (!created && seen.lastEntry != entries_) {
                ++seen.count;
                seen.lastEntry = entries_;
            }
            seen.repeatedAt = 0;
        }
        return;
    }
    auto* change = std::get_if<KernelChange>(&entry.what);
    if (change == nullptr) {
        return;
    }
    ++entries_;
    // The lines still shown in full are moved up in place: a list of tens of
    // thousands of lines is not held twice.
    std::vector<std::string>& added = change->added;
    std::size_t shown = 0;
    const auto keep = [&](std::string& line) {
        if (&line != &added[shown]) {
            added[shown] = std::move(line);
        }
        ++shown;
    };
    for (std::string& line : added) {
        const std::string_view message = kernelMessage(line);
        if (message.size() > longestKernelMessage) {
            keep(line);
            continue;
        }
        bool created = false;
        Seen& seen = touch(message, entry, created);
        if (!created && seen.lastEntry != entries_) {
            // Shown by an earlier entry: it came back.
            ++seen.count;
            seen.lastEntry = entries_;
            change->repeated.push_back(
                {seen.message, 1, seen.count, seen.firstSeen, seen.firstStamp});
            seen.repeatedAt = change->repeated.size();
        } else if (!created && seen.repeatedAt != 0) {
            ++change->repeated[seen.repeatedAt - 1].lines;
        } else {
            // New with this entry (said once in it, or more often).
            keep(line);
        }
    }
    added.resize(shown);
}

}  // namespace history
