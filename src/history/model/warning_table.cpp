#include "history/model/warning_table.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <variant>

#include "history/model/kernel_message.hpp"

namespace history {
namespace {

// What a row costs besides its message and its devices' names: the map's
// node with the key and the row, the allocator's headers.
constexpr std::size_t perRow = 200;

std::size_t stringCost(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 17 : 0;
}

void appendBigEndian(std::uint64_t value, std::size_t bytes, std::string& out) {
    for (std::size_t i = bytes; i-- > 0;) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

std::uint64_t readBigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

}  // namespace

std::uint64_t stableHash(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

WarningTable::WarningTable(bool fleet, std::size_t budget) : fleet_(fleet), budget_(budget) {
    if (fleet_) {
        sightings_ = std::make_unique<ExternalSort>(temporaryDirectory());
    }
}

std::size_t WarningTable::costOf(const Key& key, const Row& row) {
    std::size_t names =
        stringCost(row.firstDevice) + stringCost(row.firstStamp) + stringCost(row.lastStamp);
    for (const std::string& name : row.sample) {
        names += sizeof(std::string) + stringCost(name);
    }
    return perRow + stringCost(key.message) + names;
}

void WarningTable::DeviceTally::add(const Entry& entry) {
    const std::vector<std::string>* lines = nullptr;
    if (const auto* baseline = std::get_if<KernelBaseline>(&entry.what)) {
        lines = &baseline->lines;
    } else if (const auto* change = std::get_if<KernelChange>(&entry.what)) {
        lines = &change->added;
    }
    if (lines == nullptr || lines->empty()) {
        return;
    }
    // Each message once, however many of the snapshot's new lines say it.
    std::vector<KeyView> keys;
    keys.reserve(lines->size());
    for (const std::string& line : *lines) {
        const std::string_view message = kernelMessage(line);
        keys.push_back({stableHash(message), message});
    }
    std::ranges::sort(keys, KeyOrder{});
    const auto equal = [](const KeyView& a, const KeyView& b) {
        return a.hash == b.hash && a.message == b.message;
    };
    keys.erase(std::unique(keys.begin(), keys.end(), equal), keys.end());
    for (const KeyView& key : keys) {
        // Two messages of one hash on one device count as one device between
        // them: a 64-bit hash makes that as good as never.
        const bool newOnDevice = counted_.insert(key.hash).second;
        table_.addMessage(key, entry, device_, newOnDevice);
    }
}

void WarningTable::addMessage(KeyView key, const Entry& entry, std::string_view device,
                              bool newOnDevice) {
    const std::chrono::sys_seconds time = entry.time;
    const std::lock_guard guard(mutex_);
    // Such a message would push out many that the kernel did write.
    if (key.message.size() > longestKernelMessage || (cutoff_ && key.hash >= *cutoff_)) {
        ++leftOut_;
        return;
    }
    auto found = rows_.find(key);
    if (found == rows_.end()) {
        found = rows_.emplace(Key{key.hash, std::string(key.message)}, Row{}).first;
        Row& row = found->second;
        row.message = found->first.message;
        row.firstSeen = time;
        row.lastSeen = time;
        row.firstStamp = entry.stamp;
        row.lastStamp = entry.stamp;
        row.firstDevice = std::string(device);
        bytes_ += costOf(found->first, row);
    }
    Row& row = found->second;
    const std::size_t before = costOf(found->first, row);
    if (time < row.firstSeen ||
        (time == row.firstSeen && (device < row.firstDevice ||
                                   (device == row.firstDevice && entry.stamp < row.firstStamp)))) {
        row.firstSeen = time;
        row.firstStamp = entry.stamp;
        row.firstDevice = std::string(device);
    }
    // Times that tie are told apart by how they were written, so that the
    // row is the same whichever device was read first.
    if (time > row.lastSeen || (time == row.lastSeen && entry.stamp < row.lastStamp)) {
        row.lastSeen = time;
        row.lastStamp = entry.stamp;
    }
    ++row.count;
    if (newOnDevice) {
        ++row.devices;
        if (fleet_) {
            auto at = std::ranges::lower_bound(row.sample, device);
            if (at == row.sample.end() || *at != device) {
                if (row.sample.size() < warningDeviceSample) {
                    row.sample.insert(at, std::string(device));
                } else if (at != row.sample.end()) {
                    row.sample.pop_back();
                    row.sample.insert(at, std::string(device));
                }
            }
            std::string sighting;
            appendBigEndian(key.hash, 8, sighting);
            appendBigEndian(key.message.size(), 4, sighting);
            sighting += key.message;
            sighting += device;
            sightings_->add(sighting, {});
        }
    }
    bytes_ += costOf(found->first, row) - before;
    fitBudget();
}

// Whole hashes go, the highest first, and none at or above them comes in
// again: whatever the order of the sightings, the messages kept in the end
// are those of the lowest hashes that fit, each with all its sightings.
void WarningTable::fitBudget() {
    while (bytes_ > budget_ && !rows_.empty()) {
        const std::uint64_t highest = std::prev(rows_.end())->first.hash;
        while (!rows_.empty() && std::prev(rows_.end())->first.hash == highest) {
            const auto last = std::prev(rows_.end());
            bytes_ -= costOf(last->first, last->second);
            leftOut_ += last->second.count;
            rows_.erase(last);
        }
        cutoff_ = highest;
    }
}

std::vector<const WarningTable::Row*> WarningTable::rows() const {
    const std::lock_guard guard(mutex_);
    std::vector<const Row*> sorted;
    sorted.reserve(rows_.size());
    for (const auto& [key, row] : rows_) {
        sorted.push_back(&row);
    }
    std::ranges::sort(sorted, [](const Row* a, const Row* b) {
        return a->firstSeen != b->firstSeen ? a->firstSeen < b->firstSeen : a->message < b->message;
    });
    return sorted;
}

platform::Result<> WarningTable::visitDevices(
    const std::vector<const Row*>& rows,
    const std::function<void(std::size_t, std::string_view)>& visit) {
    if (!fleet_ || rows.empty()) {
        return {};
    }
    // Each row's place, by its message.
    std::unordered_multimap<std::uint64_t, std::size_t> places;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        places.emplace(stableHash(rows[i]->message), i);
    }
    // The sightings, sorted by message, sorted again by row: the rows' order
    // is known only now.
    ExternalSort byRow(temporaryDirectory());
    std::string last;
    std::optional<std::size_t> place;
    std::string key;
    auto regrouped = sightings_->visitInOrder([&](std::string_view sighting, std::string_view) {
        if (sighting == last) {
            return;  // one device, several readings of one message
        }
        const std::uint64_t hash = readBigEndian(sighting.substr(0, 8));
        const auto size = static_cast<std::size_t>(readBigEndian(sighting.substr(8, 4)));
        const std::string_view message = sighting.substr(12, size);
        const std::string_view device = sighting.substr(12 + size);
        if (last.size() < 12 + size ||
            std::string_view(last).substr(0, 12 + size) != sighting.substr(0, 12 + size)) {
            place.reset();
            const auto [from, to] = places.equal_range(hash);
            for (auto it = from; it != to; ++it) {
                if (rows[it->second]->message == message) {
                    place = it->second;
                }
            }
        }
        last.assign(sighting);
        if (place) {
            key.clear();
            appendBigEndian(*place, 8, key);
            key += device;
            byRow.add(key, {});
        }
    });
    if (!regrouped) {
        return regrouped;
    }
    return byRow.visitInOrder([&visit](std::string_view placed, std::string_view) {
        visit(static_cast<std::size_t>(readBigEndian(placed.substr(0, 8))), placed.substr(8));
    });
}

std::size_t WarningTable::leftOut() const {
    const std::lock_guard guard(mutex_);
    return leftOut_;
}

std::optional<std::string> WarningTable::devicesNotKept() const {
    if (!sightings_ || sightings_->refused() == 0) {
        return std::nullopt;
    }
    return sightings_->fileError().value_or(platform::Error{}).text + ": " +
           std::to_string(sightings_->refused()) +
           " devices left out of the lists of devices a message came on";
}

}  // namespace history
