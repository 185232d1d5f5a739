#pragma once
// The --since/--until window. Every record carries its offset from UTC, so a
// record's time is an instant wherever the log is read: the window compares
// instants, and the time zone of the reading machine plays no part. A record
// counts by its whole second (the stamp has no fraction), both ends included.

#include <chrono>
#include <optional>

#include "history/records/rfc3339.hpp"

namespace history {

struct TimeFilter {
    std::optional<Instant> since;
    std::optional<Instant> until;

    [[nodiscard]] bool contains(std::chrono::sys_seconds time) const {
        const Instant at = time;
        return (!since || at >= *since) && (!until || at <= *until);
    }
};

}  // namespace history
