#pragma once
// What a child process cost, from wait4: wall time from `start`, CPU time
// (user and system) and peak resident memory.
//
// The kernel's peak (wait4's ru_maxrss) of a child is at least the peak of
// the memory the child started in: a forked copy of this process, or this
// process's own memory itself with vfork or posix_spawn, whose child shares
// it until exec. `runProgram` therefore reads the peak of the program alone:
// the child's VmHWM (/proc/<pid>/status), which starts afresh at exec, taken
// at the child's last moment, when ptrace stops it on its way out.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace report {

struct ChildSample {
    double wallMs;
    double cpuMs;
    double peakKiB;
};

// Waits for `child`; a child that does not exit with status 0 ends the
// report (exit 1) with a line naming `what`. The peak is ru_maxrss.
ChildSample waitFor(pid_t child, std::chrono::nanoseconds start, const char* what);

// Runs `argv` (argv[0] a path, or a name looked up in PATH) with its standard output on `out` and
// waits for it; the peak is the program's own (see above). A program that does not exit with status
// 0 ends the report as waitFor does.
ChildSample runProgram(const std::vector<std::string>& argv, const std::string& out = "/dev/null");

}  // namespace report
