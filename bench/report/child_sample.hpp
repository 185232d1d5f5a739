#pragma once
// What a child process cost, from wait4: wall time from `start`, CPU time
// (user and system) and peak resident memory. A forked child's peak is at
// least the resident memory of the process it was forked from (the kernel
// keeps the larger of the two across exec), so the report measures children
// from a small process and states that floor beside them.

#include <sys/types.h>

#include <chrono>

namespace report {

struct ChildSample {
    double wallMs;
    double cpuMs;
    double peakKiB;
};

// Waits for `child`; a child that does not exit with status 0 ends the
// report (exit 1) with a line naming `what`.
ChildSample waitFor(pid_t child, std::chrono::nanoseconds start, const char* what);

}  // namespace report
