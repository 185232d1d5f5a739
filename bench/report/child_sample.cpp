#include "report/child_sample.hpp"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "platform/monotonic_now.hpp"

namespace report {
namespace {

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

}  // namespace

ChildSample waitFor(pid_t child, std::chrono::nanoseconds start, const char* what) {
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        (void)std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
    const std::chrono::duration<double, std::milli> wall = platform::monotonicNow() - start;
    return {wall.count(), ms(usage.ru_utime) + ms(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss)};
}

}  // namespace report
