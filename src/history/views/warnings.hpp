#pragma once
// tallowfen-history --warnings: the kernel's warnings as a table, one row per
// message (the line without its stamp, kernel_message.hpp) rather than per
// entry: when it was first and last new in a list, in how many snapshots
// (baselines and changes) it was new, and under --fleet on which devices.
// Times are the ones the entries count at (entry.hpp), in UTC. Rows come in
// the order of their first sighting, then of their message.
//
// The table holds about `budget` bytes (the messages and what is kept for
// each). Past that, which messages stay is decided by a hash of their bytes,
// not by which device was read first: the messages whose hashes are lowest
// are kept whole, with exact figures, and the others are left out and only
// counted. So the table is the same whatever the order in which devices are
// read, and the same on every run. A message longer than any the kernel logs
// (kernel_message.hpp) is left out and counted too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_tool.hpp"
#include "history/model/entry.hpp"

namespace history {

inline constexpr std::size_t warningTableBudget = 4 * 1024 * 1024;

class WarningTable {
public:
    struct Row {
        std::string_view message;
        std::chrono::sys_seconds firstSeen;
        std::chrono::sys_seconds lastSeen;
        std::size_t count = 0;
        std::vector<std::uint32_t> devices;  // ascending
    };

    explicit WarningTable(std::size_t budget = warningTableBudget) : budget_(budget) {}

    // The kernel lines of `entry`, a baseline or a change, of device number
    // `device`. Safe to call from several threads.
    void add(const Entry& entry, std::uint32_t device = 0);

    // By first sighting, then message. Valid until the next add.
    [[nodiscard]] std::vector<const Row*> rows() const;

    // Sightings (a message new in one snapshot) of the messages left out.
    [[nodiscard]] std::size_t leftOut() const;
    [[nodiscard]] std::size_t budget() const { return budget_; }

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

    void addMessage(KeyView key, std::chrono::sys_seconds time, std::uint32_t device);
    void fitBudget();
    static std::size_t costOf(const Key& key, const Row& row);

    mutable std::mutex mutex_;
    std::size_t budget_;
    std::size_t bytes_ = 0;
    Rows rows_;
    // Messages whose hash is this or more are no longer taken.
    std::optional<std::uint64_t> cutoff_;
    std::size_t leftOut_ = 0;
};

// The table for people or, with `json`, one object per row (kind "warning").
// `devices` are the fleet's device names by number; empty for one device.
void writeWarnings(const WarningTable& table, bool json, const std::vector<std::string>& devices,
                   ToolIo& io);

// The note said when messages were left out, or nothing.
std::optional<std::string> warningsLeftOutNote(const WarningTable& table);

}  // namespace history
