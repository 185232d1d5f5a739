/*
 * Runs each probe in turn, logs the outputs that changed and pauses between passes. The only
 * memory between passes is `prevVal` in the caller's table, so the same table has to be handed in
 * each time.
 */
#include "monitor.hpp"
#include "platform/monotonic_now.hpp"

#include <time.h>

#include <cerrno>

void runPass(std::span<SysCalls> table, logging::LevelLogger& log) {
    for (SysCalls& probe : table) {
        probe.currVal = probe.SysCall();
        // Empty output is compared like any other: a probe that starts failing logs one empty
        // record, then nothing until its output changes again.
        if (probe.currVal != probe.prevVal) {
            // Stored before logging: an output whose record is lost still
            // counts as recorded, so it is not written again unchanged.
            probe.prevVal = probe.currVal;
            log.logAt(logging::LogLevel::info, probe.currVal);
        }
    }
}

void runMonitor(std::span<SysCalls> table, logging::LevelLogger& log,
                const std::function<void()>& pause, std::optional<std::uint64_t> passes) {
    for (std::uint64_t done = 0; !passes || done < *passes; ++done) {
        runPass(table, log);
        pause();
    }
}

namespace {

int sleepUntilMonotonic(std::chrono::nanoseconds deadline) {
    constexpr long long perSecond = 1'000'000'000;
    const timespec at{static_cast<time_t>(deadline.count() / perSecond),
                      static_cast<long>(deadline.count() % perSecond)};
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

}  // namespace

const MonotonicClock systemMonotonicClock{&platform::monotonicNow, &sleepUntilMonotonic};

void pauseMonotonic(std::chrono::nanoseconds duration, const MonotonicClock& clock) {
    const std::chrono::nanoseconds deadline = clock.now() + duration;
    // Only an interruption repeats the sleep; any other error ends the pause early.
    while (clock.sleepUntil(deadline) == EINTR) {
    }
}
