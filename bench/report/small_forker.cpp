/*
 * Keeps a helper process that forks and times children on request, over two pipes. A request is
 * two strings, each sent as its length and then its bytes; the reply is one raw ChildSample. Both
 * ends are the same program, so neither needs a portable format. Requests go one at a time: the
 * caller blocks until the reply is in, and the pipes exist only after startSmallForker has run.
 */
#include "report/small_forker.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/monotonic_now.hpp"

namespace report {
namespace {

int requests = -1;  // to the helper
int replies = -1;   // from it

bool putAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    // One call may move only part of the data, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool getAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool putString(int fd, const std::string& s) {
    const std::size_t n = s.size();
    return putAll(fd, &n, sizeof n) && putAll(fd, s.data(), n);
}

bool getString(int fd, std::string& s) {
    std::size_t n = 0;
    if (!getAll(fd, &n, sizeof n) || n > 4096) {
        return false;
    }
    s.resize(n);
    return getAll(fd, s.data(), n);
}

[[noreturn]] void serve(int in, int out, int (*job)(const std::string&, const std::string&)) {
    std::string a;
    std::string b;
    while (getString(in, a) && getString(in, b)) {
        const auto start = platform::monotonicNow();
        const pid_t child = ::fork();
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed a second time here.
        if (child == 0) {
            ::_exit(job(a, b));
        }
        // A failed fork still gets a reply, with a negative wallMs that runForked takes as
        // failure; without one the caller would wait forever.
        const ChildSample sample =
            child < 0 ? ChildSample{-1, -1, -1} : waitFor(child, start, "forked job");
        if (!putAll(out, &sample, sizeof sample)) {
            break;
        }
    }
    ::_exit(0);
}

}  // namespace

void startSmallForker(int (*job)(const std::string& a, const std::string& b)) {
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t helper = ::fork();
    if (helper < 0) {
        std::perror("fork");
        std::exit(1);
    }
    // The helper must close its copy of the request pipe's write end: only when no writer is left
    // does its read return 0 and end serve, once the report exits.
    if (helper == 0) {
        ::close(down[1]);
        ::close(up[0]);
        serve(down[0], up[1], job);
    }
    ::close(down[0]);
    ::close(up[1]);
    requests = down[1];
    replies = up[0];
}

ChildSample runForked(const std::string& a, const std::string& b) {
    ChildSample sample{};
    if (requests < 0 || !putString(requests, a) || !putString(requests, b) ||
        !getAll(replies, &sample, sizeof sample) || sample.wallMs < 0) {
        (void)std::fprintf(stderr, "the small forker failed\n");
        std::exit(1);
    }
    return sample;
}

}  // namespace report
