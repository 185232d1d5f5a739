#include "monitor.hpp"

#include <time.h>

#include <cerrno>

void runPass(std::span<SysCalls> table, logging::LevelLogger& log) {
    for (SysCalls& probe : table) {
        probe.currVal = probe.SysCall();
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

void pauseMonotonic(std::chrono::nanoseconds duration) {
    constexpr long perSecond = 1'000'000'000;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total = static_cast<long long>(deadline.tv_nsec) + duration.count();
    deadline.tv_sec += static_cast<time_t>(total / perSecond);
    deadline.tv_nsec = static_cast<long>(total % perSecond);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
