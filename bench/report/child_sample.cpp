/*
 * Turns one child process into a sample of wall time, CPU time and peak memory. `waitFor` reaps a
 * child started elsewhere with a single wait4; `runProgram` forks its own, has it traced from its
 * exec on, and resumes it after each stop until it exits. Both take CPU time from the wait4 that
 * reaps the child. A failure on either path ends this process, so callers receive samples of
 * successful runs only.
 */
#include "report/child_sample.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/monotonic_now.hpp"

namespace report {
namespace {

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

[[noreturn]] void failed(const char* what) {
    (void)std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

// VmHWM of a live process, in KiB; -1 when it cannot be read.
double peakOf(pid_t pid) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* status = std::fopen(path, "re");
    if (status == nullptr) {
        return -1;
    }
    // Stays -1 when the status has no VmHWM line, which `runProgram` treats as a failure.
    double kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            // strtod skips the blanks after the colon and stops at the unit, so "VmHWM:   5120 kB"
            // gives 5120.
            kib = std::strtod(line + 6, nullptr);
        }
    }
    (void)std::fclose(status);
    return kib;
}

}  // namespace

ChildSample waitFor(pid_t child, std::chrono::nanoseconds start, const char* what) {
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        failed(what);
    }
    const std::chrono::duration<double, std::milli> wall = platform::monotonicNow() - start;
    return {wall.count(), ms(usage.ru_utime) + ms(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss)};
}

ChildSample runProgram(const std::vector<std::string>& argv, const std::string& out) {
    const std::string& what = argv.front();
    // Filled before the fork, so the child need not allocate. The pointers refer to the strings of
    // `argv`, which outlive the exec.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const auto start = platform::monotonicNow();
    const pid_t child = ::fork();
    if (child < 0) {
        failed(what.c_str());
    }
    if (child == 0) {
        // Close-on-exec applies to this descriptor; the copy dup2 puts on standard output does not
        // inherit it and stays open in the program.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 ||
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            ::_exit(126);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // Stopped at its exec: from here on, only its exit stops it (and signals
    // sent to it, passed on unchanged).
    int status = 0;
    // A traced child stops with SIGTRAP at its exec, and options can be set only while it is
    // stopped. A child that failed before or at exec has exited with 126 or 127 instead, and is
    // caught here. EXITKILL makes the child die with this process.
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0 ||
        ::ptrace(PTRACE_CONT, child, nullptr, nullptr) != 0) {
        failed(what.c_str());
    }
    double peak = -1;
    for (;;) {
        rusage usage{};
        if (::wait4(child, &status, 0, &usage) != child) {
            failed(what.c_str());
        }
        if (WIFSTOPPED(status)) {
            int signal = WSTOPSIG(status);
            // An event stop carries the event number above the signal: SIGTRAP is 5 and the exit
            // event 6, so the shifted status is 0x605. A plain SIGTRAP gives 5, matches neither
            // branch and is passed on.
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                peak = peakOf(child);
                // The event's SIGTRAP comes from tracing; delivering it would kill a program that
                // has no handler for it.
                signal = 0;
            } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
                signal = 0;  // a later exec of its own
            }
            (void)::ptrace(PTRACE_CONT, child, nullptr, signal);
            continue;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak < 0) {
            failed(what.c_str());
        }
        const std::chrono::duration<double, std::milli> wall = platform::monotonicNow() - start;
        return {wall.count(), ms(usage.ru_utime) + ms(usage.ru_stime), peak};
    }
}

}  // namespace report
