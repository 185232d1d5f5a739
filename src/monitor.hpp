#pragma once
// The change monitor: a table of probes, each with the output last recorded
// for it. A pass runs the probes in table order and logs each output that
// differs, byte for byte, from the last recorded one, whole, at level info.
// Between passes the monitor pauses on the monotonic clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "logging/level_logger.hpp"

// A probe: runs once, returns its output; empty also when it failed.
using Probe = std::function<std::string()>;

// The state of one probe.
struct SysCalls {
    std::string currVal;  // output of the latest run
    std::string prevVal;  // output last recorded
    Probe SysCall;
};

inline constexpr std::chrono::seconds passPause{900};

// One pass: for each record in order, run its probe and, when the output
// changed, copy it into prevVal and then log it at info through `log`.
void runPass(std::span<SysCalls> table, logging::LevelLogger& log);

// Passes, each followed by `pause`, for ever or `passes` times.
void runMonitor(std::span<SysCalls> table, logging::LevelLogger& log,
                const std::function<void()>& pause,
                std::optional<std::uint64_t> passes = std::nullopt);

// The clock the pause reads and sleeps on: `now` gives its time, and
// `sleepUntil` sleeps until an absolute time on it, returning 0, or EINTR when
// a signal cut the sleep short. The service's is CLOCK_MONOTONIC; tests put
// in a simulated one.
struct MonotonicClock {
    std::chrono::nanoseconds (*now)();
    int (*sleepUntil)(std::chrono::nanoseconds deadline);
};
extern const MonotonicClock systemMonotonicClock;

// Sleeps `duration` on the monotonic clock towards an absolute deadline fixed
// at the call: signals the process survives (an interrupted sleep is resumed
// towards the same deadline, a SIGSTOP/SIGCONT pair) and changes of the wall
// clock, which it never reads, move neither end.
void pauseMonotonic(std::chrono::nanoseconds duration,
                    const MonotonicClock& clock = systemMonotonicClock);
