/*
 * Gathers kernel messages into a table with one row per message (first and last time, count,
 * devices), held within a byte budget, and writes it as JSON lines or as columns. add takes the
 * messages out of an entry and, under the mutex, passes them to addMessage, which updates the row
 * and calls fitBudget to drop rows when the budget is exceeded. Those two take no lock themselves
 * and rely on add holding it. rows hands out pointers into the table, so writing belongs after the
 * last add.
 */
#include "history/views/warnings.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "history/model/kernel_message.hpp"
#include "history/records/rfc3339.hpp"
#include "history/views/display_text.hpp"
#include "history/views/json_writer.hpp"

namespace history {
namespace {

// FNV-1a, 64 bits: the same on every machine and every run, unlike
// std::hash, so the same messages are kept everywhere.
std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        // The cast matters for bytes from 0x80 up: where char is signed they would be
        // sign-extended and change the upper bits, giving another hash than on other machines.
        hash ^= static_cast<unsigned char>(c);
        // The product wraps modulo 2^64, which is defined for unsigned numbers and part of the
        // algorithm.
        hash *= 1099511628211ULL;
    }
    return hash;
}

// What a row costs besides its message and its devices: the map's node with
// the key and the row, the allocator's headers.
constexpr std::size_t perRow = 200;

}  // namespace

std::size_t WarningTable::costOf(const Key& key, const Row& row) {
    // Counts capacity, the memory really held, not size. Up to 15 characters are taken to fit
    // inside the string object and cost nothing more. A message of capacity 40 and a device list
    // of capacity 4 make 200 + 57 + 32 = 289 bytes.
    const std::size_t message = key.message.capacity() > 15 ? key.message.capacity() + 17 : 0;
    const std::size_t devices =
        row.devices.capacity() > 0 ? row.devices.capacity() * sizeof(std::uint32_t) + 16 : 0;
    return perRow + message + devices;
}

void WarningTable::add(const Entry& entry, std::uint32_t device) {
    const std::vector<std::string>* lines = nullptr;
    if (const auto* baseline = std::get_if<KernelBaseline>(&entry.what)) {
        lines = &baseline->lines;
    } else if (const auto* change = std::get_if<KernelChange>(&entry.what)) {
        lines = &change->added;
    }
    // Entries of other kinds, and those without lines, leave before any hashing or locking.
    if (lines == nullptr || lines->empty()) {
        return;
    }
    // Each message once, however many of the snapshot's new lines say it.
    std::vector<KeyView> keys;
    keys.reserve(lines->size());
    for (const std::string& line : *lines) {
        const std::string_view message = kernelMessage(line);
        keys.push_back({hashOf(message), message});
    }
    // unique drops neighbours only, so equal messages must first be sorted together. The text is
    // compared as well as the hash, since two messages can share a hash.
    std::ranges::sort(keys, KeyOrder{});
    const auto equal = [](const KeyView& a, const KeyView& b) {
        return a.hash == b.hash && a.message == b.message;
    };
    keys.erase(std::unique(keys.begin(), keys.end(), equal), keys.end());
    // Taken after the hashing and sorting, so that threads adding entries wait for each other just
    // for the table's update.
    const std::lock_guard guard(mutex_);
    for (const KeyView& key : keys) {
        addMessage(key, entry.countedTime(), device);
    }
}

void WarningTable::addMessage(KeyView key, std::chrono::sys_seconds time, std::uint32_t device) {
    // Such a message would push out many that the kernel did write.
    if (key.message.size() > longestKernelMessage || (cutoff_ && key.hash >= *cutoff_)) {
        // Counts sightings, not messages: a refused message adds one for each entry that brings
        // it.
        ++leftOut_;
        return;
    }
    auto found = rows_.find(key);
    if (found == rows_.end()) {
        found = rows_.emplace(Key{key.hash, std::string(key.message)}, Row{}).first;
        Row& row = found->second;
        row.message = found->first.message;
        // Both times must start at this sighting, or the min and max below would compare with
        // whatever a new row holds.
        row.firstSeen = time;
        row.lastSeen = time;
        // The new row's whole cost goes in here; the difference taken further down then adds just
        // the growth of its device list.
        bytes_ += costOf(found->first, row);
    }
    Row& row = found->second;
    const std::size_t before = costOf(found->first, row);
    // Min and max make the result independent of the order in which entries arrive.
    row.firstSeen = std::min(row.firstSeen, time);
    row.lastSeen = std::max(row.lastSeen, time);
    ++row.count;
    // Keeps the devices sorted and without duplicates: 3 goes between 1 and 4, and a second
    // sighting on 3 changes nothing.
    const auto at = std::ranges::lower_bound(row.devices, device);
    if (at == row.devices.end() || *at != device) {
        row.devices.insert(at, device);
    }
    bytes_ += costOf(found->first, row) - before;
    // May erase the very row just updated, so `row` and `found` must not be used after it.
    fitBudget();
}

// Whole hashes go, the highest first, and none at or above them comes in
// again: whatever the order of the sightings, the messages kept in the end
// are those of the lowest hashes that fit, each with all its sightings.
void WarningTable::fitBudget() {
    while (bytes_ > budget_ && !rows_.empty()) {
        // Relies on the map being ordered by hash first. The hash is copied because the row it is
        // read from is erased below. With hashes 3, 7, 9 and 9, both 9s go and the cutoff becomes
        // 9; a later 8 may still come in.
        const std::uint64_t highest = std::prev(rows_.end())->first.hash;
        while (!rows_.empty() && std::prev(rows_.end())->first.hash == highest) {
            const auto last = std::prev(rows_.end());
            // Cost and count are read before the erase, which destroys the row. Its earlier
            // sightings move to the left-out total.
            bytes_ -= costOf(last->first, last->second);
            leftOut_ += last->second.count;
            rows_.erase(last);
        }
        cutoff_ = highest;
    }
}

// The pointers outlive the lock: a later add can change a row or erase it.
std::vector<const WarningTable::Row*> WarningTable::rows() const {
    const std::lock_guard guard(mutex_);
    std::vector<const Row*> sorted;
    sorted.reserve(rows_.size());
    for (const auto& [key, row] : rows_) {
        sorted.push_back(&row);
    }
    // Messages first seen in the same second are ordered by text, and no two rows share a text, so
    // the order is the same on each run.
    std::ranges::sort(sorted, [](const Row* a, const Row* b) {
        return a->firstSeen != b->firstSeen ? a->firstSeen < b->firstSeen : a->message < b->message;
    });
    return sorted;
}

std::size_t WarningTable::leftOut() const {
    const std::lock_guard guard(mutex_);
    return leftOut_;
}

std::optional<std::string> warningsLeftOutNote(const WarningTable& table) {
    const std::size_t leftOut = table.leftOut();
    if (leftOut == 0) {
        return std::nullopt;
    }
    const std::size_t budget = table.budget();
    // 8388608 bytes read "8 MiB"; 1572864 is no whole number of MiB and reads "1536 KiB".
    const std::string size = budget % (1024 * 1024) == 0
                                 ? std::to_string(budget / (1024 * 1024)) + " MiB"
                                 : std::to_string(budget / 1024) + " KiB";
    return "the warnings fill the " + size + " the table may hold: " + std::to_string(leftOut) +
           (leftOut == 1 ? " sighting" : " sightings") + " of messages not listed left out";
}

void writeWarnings(const WarningTable& table, bool json, const std::vector<std::string>& devices,
                   ToolIo& io) {
    const std::vector<const WarningTable::Row*> rows = table.rows();
    // `devices` is indexed by the numbers given to add, so it must reach past the highest of them.
    // Empty means one device, whose name is not written.
    const bool fleet = !devices.empty();
    if (json) {
        for (const WarningTable::Row* row : rows) {
            io.out += "{\"kind\":\"warning\",\"message\":";
            appendJsonString(row->message, io.out);
            io.out += ",\"first_seen\":\"" + formatUtc(row->firstSeen) + "\",\"last_seen\":\"" +
                      formatUtc(row->lastSeen) + "\",\"count\":" + std::to_string(row->count);
            if (fleet) {
                io.out += ",\"devices\":[";
                for (std::size_t i = 0; i < row->devices.size(); ++i) {
                    if (i > 0) {
                        io.out += ',';
                    }
                    appendJsonString(devices[row->devices[i]], io.out);
                }
                io.out += ']';
            }
            io.out += "}\n";
            drainWhenFull(io);
        }
        return;
    }
    // Starts at the heading's own length, so the subtraction for its padding below cannot wrap; a
    // count of 1234567 widens the column to 7.
    std::size_t countWidth = 5;  // "COUNT"
    for (const WarningTable::Row* row : rows) {
        countWidth = std::max(countWidth, std::to_string(row->count).size());
    }
    const std::string timeColumn(20, ' ');  // "2026-03-04T09:00:00Z"
    const std::string countHead = "COUNT";
    io.out += "FIRST SEEN" + std::string(timeColumn.size() - 10 + 2, ' ') + "LAST SEEN" +
              std::string(timeColumn.size() - 9 + 2, ' ') +
              std::string(countWidth - countHead.size(), ' ') + countHead + "  MESSAGE\n";
    // Brings the device line under the message: two time columns of 22 with their gaps, the count
    // and its gap, 51 columns at the least width.
    const std::string messageIndent(2 * (timeColumn.size() + 2) + countWidth + 2, ' ');
    for (const WarningTable::Row* row : rows) {
        const std::string count = std::to_string(row->count);
        io.out += formatUtc(row->firstSeen) + "  " + formatUtc(row->lastSeen) + "  " +
                  std::string(countWidth - count.size(), ' ') + count + "  ";
        appendDisplayText(row->message, io.out);
        io.out += '\n';
        if (fleet) {
            io.out += messageIndent + "on ";
            for (std::size_t i = 0; i < row->devices.size(); ++i) {
                if (i > 0) {
                    io.out += ", ";
                }
                appendDisplayText(devices[row->devices[i]], io.out);
            }
            io.out += '\n';
        }
        // Handing over row by row keeps the output from growing to the size of the whole table
        // when a drain is set.
        drainWhenFull(io);
    }
}

}  // namespace history
