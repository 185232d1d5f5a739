#pragma once
// The kernel's warnings of a device or a fleet, one row per message (the
// line without its stamp, kernel_message.hpp) rather than per entry: when it
// was first and last new in a list (by the entries' own times), in how many
// snapshots (baselines and changes) it was new, and, of a fleet, on how many
// devices, on which device it came first and the first few devices by name.
// Rows come in the order of their first sighting, then of their message.
//
// The table holds about `budget` bytes. Past that, which messages stay is
// decided by a hash of their bytes, not by which device was read first: the
// messages whose hashes are lowest are kept whole, with exact figures, and
// the others are left out and only counted. So the table is the same
// whatever the order in which devices are read, and the same on every run. A
// message longer than any the kernel logs is left out and counted too.
//
// Every device a message came on, which may be a whole fleet of them, is not
// held in memory: each (message, device) goes to an external sort, read back
// once the table is whole (visitDevices).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "history/files/external_sort.hpp"
#include "history/model/entry.hpp"
#include "platform/error.hpp"

namespace history {

inline constexpr std::size_t warningTableBudget = 4 * 1024 * 1024;
// Devices named in a row besides the count.
inline constexpr std::size_t warningDeviceSample = 8;

class WarningTable {
public:
    struct Row {
        std::string_view message;
        std::chrono::sys_seconds firstSeen;
        std::chrono::sys_seconds lastSeen;
        std::string firstStamp;  // the two as their records wrote them
        std::string lastStamp;
        std::size_t count = 0;            // snapshots it was new in
        std::uint64_t devices = 0;        // devices it was new on
        std::string firstDevice;          // where it was first seen (the first name on a tie)
        std::vector<std::string> sample;  // the first devices by name, at most warningDeviceSample
    };

    // `fleet`: devices are named; then every (message, device) is kept in a
    // temporary file (external_sort.hpp).
    explicit WarningTable(bool fleet, std::size_t budget = warningTableBudget);

    // One device's sightings: counts each message once for the device.
    class DeviceTally {
    public:
        DeviceTally(WarningTable& table, std::string device)
            : table_(table), device_(std::move(device)) {}
        // The kernel lines of `entry`, a baseline or a change.
        void add(const Entry& entry);

    private:
        WarningTable& table_;
        std::string device_;
        std::unordered_set<std::uint64_t> counted_;  // hashes of the messages counted here
    };

    // By first sighting, then message. Valid until the next add.
    [[nodiscard]] std::vector<const Row*> rows() const;

    // Every device of each row of `rows`, in name order: `visit(i, device)`
    // with i the row's place in `rows`. Fails when the temporary file could
    // not be read back.
    platform::Result<> visitDevices(
        const std::vector<const Row*>& rows,
        const std::function<void(std::size_t, std::string_view)>& visit);

    // Sightings (a message new in one snapshot) of the messages left out.
    [[nodiscard]] std::size_t leftOut() const;
    [[nodiscard]] std::size_t budget() const { return budget_; }
    // What was not kept of the devices' lists, and why, when something was not.
    [[nodiscard]] std::optional<std::string> devicesNotKept() const;

private:
    struct Key {
        std::uint64_t hash;
        std::string message;
    };
    struct KeyView {
        std::uint64_t hash;
        std::string_view message;
    };
    struct KeyOrder {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return a.hash != b.hash ? a.hash < b.hash
                                    : std::string_view(a.message) < std::string_view(b.message);
        }
    };
    using Rows = std::map<Key, Row, KeyOrder>;

    void addMessage(KeyView key, const Entry& entry, std::string_view device, bool newOnDevice);
    void fitBudget();
    static std::size_t costOf(const Key& key, const Row& row);

    mutable std::mutex mutex_;
    bool fleet_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    Rows rows_;
    // Messages whose hash is this or more are no longer taken.
    std::optional<std::uint64_t> cutoff_;
    std::size_t leftOut_ = 0;
    std::unique_ptr<ExternalSort> sightings_;  // (message, device), of a fleet
};

// FNV-1a, 64 bits: the same on every machine and every run, unlike
// std::hash, so the same messages are kept everywhere.
std::uint64_t stableHash(std::string_view bytes);

}  // namespace history
