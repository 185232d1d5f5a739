#pragma once
// The time on CLOCK_MONOTONIC, the clock every pause and time bound of the
// service is measured on: wall-clock changes do not move it.

#include <time.h>

#include <chrono>

namespace platform {

inline std::chrono::nanoseconds monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

}  // namespace platform
