#pragma once
// A wall clock that stands still until the test moves it. The code under test
// takes its clock as a plain function pointer, so the time lives in one
// process-wide atomic: background threads (the backup worker) read it too.

#include <atomic>
#include <chrono>

namespace testing_support {

inline std::atomic<std::chrono::system_clock::rep> fakeClockTicks{0};

inline std::chrono::system_clock::time_point fakeClock() {
    return std::chrono::system_clock::time_point{
        std::chrono::system_clock::duration{fakeClockTicks.load()}};
}

template <class Duration>
void setFakeClock(std::chrono::sys_time<Duration> time) {
    fakeClockTicks.store(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time)
                             .time_since_epoch()
                             .count());
}

template <class Rep, class Period>
void advanceFakeClock(std::chrono::duration<Rep, Period> by) {
    fakeClockTicks.fetch_add(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count());
}

}  // namespace testing_support
