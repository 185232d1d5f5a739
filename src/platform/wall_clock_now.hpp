#pragma once
// The time on CLOCK_REALTIME, the clock of the records' stamps and of the
// backups' names and ages. It is read with clock_gettime from this project's
// own code, built with a 64-bit time_t everywhere, and never through the C++
// library's system_clock::now(): the libstdc++ of 32-bit ARM toolchains may be
// built with a 32-bit time_t, and its now() then gives a time near 1970 from
// 2038-01-19T03:14:08Z on.

#include <time.h>

#include <chrono>
#include <cstdint>

namespace platform {

static_assert(sizeof(time_t) >= 8,
              "build with a 64-bit time_t (_TIME_BITS=64) so that the wall clock holds past 2038");

// The kernel's seconds and nanoseconds as a system_clock time; times beyond
// what a system_clock holds (years 1677 to 2262) become its min() or max().
inline std::chrono::system_clock::time_point wallClockTimeOf(const timespec& at) {
    using namespace std::chrono;
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(at.tv_sec), std::int64_t{1'000'000'000},
                               &ticks) ||
        __builtin_add_overflow(ticks, static_cast<std::int64_t>(at.tv_nsec), &ticks)) {
        return at.tv_sec < 0 ? system_clock::time_point::min() : system_clock::time_point::max();
    }
    return time_point_cast<system_clock::duration>(sys_time<nanoseconds>{nanoseconds{ticks}});
}

// Cannot fail: the clock always exists and a 64-bit time_t holds any time.
inline std::chrono::system_clock::time_point wallClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return wallClockTimeOf(now);
}

}  // namespace platform
