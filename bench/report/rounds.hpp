#pragma once
// How the report takes samples: cases interleaved round by round, bursts of
// a calibrated size, the fastest of several bursts.

#include <algorithm>
#include <vector>

namespace report {

// Runs `cases` once per round in alternating order.
template <class Case>
void interleave(int rounds, std::vector<Case>& cases, auto&& run) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            for (auto& c : cases) {
                run(c);
            }
        } else {
            for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
                run(*it);
            }
        }
    }
}

// Nanoseconds per operation from the fastest of five bursts: on a shared
// machine a burst that another process preempted says nothing about the
// code, and a CPU-bound loop has no other reason to be slow.
double nanosecondsPerOp(int count, auto&& burst) {
    double best = burst(count);
    for (int i = 1; i < 5; ++i) {
        best = std::min(best, burst(count));
    }
    return best / count * 1e9;
}

// Iterations of `sample` that take about `seconds`.
int calibrate(double seconds, auto&& sample) {
    int count = 1;
    while (count < (1 << 24)) {
        const double t = sample(count);
        if (t >= seconds / 4) {
            return std::max(1, static_cast<int>(static_cast<double>(count) * seconds / t));
        }
        count *= 4;
    }
    return count;
}

}  // namespace report
