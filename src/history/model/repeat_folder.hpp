#pragma once
// Kernel warnings that keep coming back, told once in full: a flapping power
// supply makes the kernel say "Undervoltage detected!" again every few
// minutes, each time with a new stamp and so as a new line of the list. Of a
// device's entries, in the order they are shown, the first that shows a
// message (kernel_message.hpp) as new shows its lines in full; a later kernel
// change whose new lines say it again moves them into `repeated`, one item
// per message, saying how many entries have had it new so far and since
// when. A baseline is the whole list as it stands and is never folded, but
// its messages count as shown.
//
// One folder per device, fed that device's entries in order. What it
// remembers is bounded: past `budget` bytes (about, for the messages and
// what is kept for each) the message seen longest ago is forgotten, and
// shows in full the next time it comes, counted from there. A message longer
// than any the kernel logs (kernel_message.hpp) is not remembered: it shows
// in full each time.

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "history/model/entry.hpp"

namespace history {

inline constexpr std::size_t repeatFolderBudget = 256 * 1024;

class RepeatFolder {
public:
    explicit RepeatFolder(std::size_t budget = repeatFolderBudget) : budget_(budget) {}

    void fold(Entry& entry);

    // Bytes held now, as counted against the budget.
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

private:
    struct Seen {
        std::string message;
        std::size_t count = 1;  // entries that had it new
        std::chrono::sys_seconds firstSeen;
        std::string firstStamp;      // as the first entry wrote it
        std::size_t lastEntry = 0;   // the last of those entries
        std::size_t repeatedAt = 0;  // 1 + its item in that entry's `repeated`, 0 if shown in full
    };
    using Order = std::list<Seen>;  // the most recently seen first

    // The message's record, made the most recent; a new one when there is
    // none (then `created`).
    Seen& touch(std::string_view message, const Entry& entry, bool& created);
    static std::size_t costOf(const Seen& seen);
    void forgetOldest();

    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t entries_ = 0;  // kernel entries folded so far
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> index_;
};

}  // namespace history
