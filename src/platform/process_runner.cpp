#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/monotonic_now.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

Error callError(std::string_view op, int errnum) {
    std::string text(op);
    text += ": ";
    text += errorDescription(errnum);
    return Error{std::move(text)};
}

int pollTimeout(nanoseconds left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

bool isRunnable(const std::string& candidate) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends are kept above 2: were this process started with a standard
// descriptor closed, a pipe end could land on 1 or 2 and be overwritten by
// the other pipe's dup2 in the child.
Result<UniqueFd> aboveStandard(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        return platform::unexpected(callError("fcntl", errno));
    }
    return UniqueFd(moved);
}

Result<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return platform::unexpected(callError("pipe", errno));
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    auto r = aboveStandard(std::move(readEnd));
    if (!r) {
        return platform::unexpected(r.error());
    }
    auto w = aboveStandard(std::move(writeEnd));
    if (!w) {
        return platform::unexpected(w.error());
    }
    return Pipe{std::move(*r), std::move(*w)};
}

// The spawn settings of one run, destroyed on every way out.
class SpawnSettings {
public:
    SpawnSettings() {
        actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attrReady_ = ::posix_spawnattr_init(&attr_) == 0;
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        if (actionsReady_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
        if (attrReady_) {
            ::posix_spawnattr_destroy(&attr_);
        }
    }

    // Returns 0 or the error number of the step that failed.
    int prepare(int stdoutFd, int stderrFd) {
        if (!actionsReady_ || !attrReady_) {
            return ENOMEM;
        }
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        int rc =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_adddup2(&actions_, stdoutFd, STDOUT_FILENO);
        }
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_adddup2(&actions_, stderrFd, STDERR_FILENO);
        }
        // Also descriptors this process inherited without close-on-exec.
        if (rc == 0) {
            rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setflags(
                &attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setsigmask(&attr_, &none);
        }
        if (rc == 0) {
            rc = ::posix_spawnattr_setpgroup(&attr_, 0);
        }
        return rc;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool actionsReady_ = false;
    bool attrReady_ = false;
};

UniqueFd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

// Waits until the child has ended or the deadline has passed; true when it
// has ended, with its status. A pidfd makes the wait a plain poll; kernels
// without one (before 5.3) get short naps that grow to 50 ms.
bool waitForExit(pid_t pid, nanoseconds deadline, int& status) {
    UniqueFd pidFd;
    bool pidFdTried = false;
    nanoseconds nap = milliseconds{1};
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return true;
        }
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Reaped behind our back (SIGCHLD ignored): the status is lost.
            status = -1;
            return true;
        }
        const nanoseconds left = deadline - monotonicNow();
        if (left <= nanoseconds::zero()) {
            return false;
        }
        if (!pidFdTried) {
            pidFd = openPidFd(pid);
            pidFdTried = true;
        }
        if (pidFd.valid()) {
            pollfd p{pidFd.get(), POLLIN, 0};
            (void)::poll(&p, 1, pollTimeout(left));  // EINTR or not: look again
        } else {
            const nanoseconds step = std::min(nap, left);
            const timespec ts{static_cast<time_t>(step.count() / 1'000'000'000),
                              static_cast<long>(step.count() % 1'000'000'000)};
            ::nanosleep(&ts, nullptr);
            nap = std::min<nanoseconds>(nap * 2, milliseconds{50});
        }
    }
}

void killGroupAndReap(pid_t pid, int& status) {
    // The child leads its own group, so whatever it started goes too. The
    // group's id stays reserved while any member lives, even after the
    // child itself has been reaped.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Drains both pipes until end-of-file, then waits for the child, all within
// the deadline; the child is reaped on every way out.
Result<std::string> collect(pid_t pid, UniqueFd out, UniqueFd err, nanoseconds deadline,
                            milliseconds limit) {
    std::string output;
    bool readFailed = false;
    bool timedOut = false;
    std::array<char, std::size_t{64} * 1024> buffer;
    std::array<UniqueFd*, 2> ends{&out, &err};
    while (out.valid() || err.valid()) {
        const nanoseconds left = deadline - monotonicNow();
        if (left <= nanoseconds::zero()) {
            timedOut = true;
            break;
        }
        std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), pollTimeout(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            readFailed = true;  // cannot drain any more: end the child now
            timedOut = true;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (i == 0) {
                    output.append(buffer.data(), static_cast<std::size_t>(n));
                }
            } else if (n == 0) {
                ends[i]->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                readFailed = true;
                ends[i]->reset();
            }
        }
    }
    int status = 0;
    if (!timedOut && !waitForExit(pid, deadline, status)) {
        timedOut = true;
    }
    if (timedOut) {
        killGroupAndReap(pid, status);
        return platform::unexpected(
            Error{"killed after " + std::to_string(limit.count()) + " ms without ending"});
    }
    if (readFailed) {
        return platform::unexpected(Error{"reading the output failed"});
    }
    if (status == -1) {
        return platform::unexpected(Error{"exit status lost"});
    }
    if (WIFSIGNALED(status)) {
        return platform::unexpected(Error{"ended by signal " + std::to_string(WTERMSIG(status))});
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return platform::unexpected(Error{"exit status " + std::to_string(WEXITSTATUS(status))});
    }
    return output;
}

}  // namespace

Result<std::string> findInPath(std::string_view name, std::string_view path) {
    if (path.empty()) {
        return platform::unexpected(Error{std::string(name) + ": PATH is unset or empty"});
    }
    std::string candidate;
    for (;;) {
        const std::size_t colon = path.find(':');
        const std::string_view entry = path.substr(0, colon);
        candidate.assign(entry.empty() ? std::string_view(".") : entry);
        candidate += '/';
        candidate += name;
        if (isRunnable(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        path.remove_prefix(colon + 1);
    }
    return platform::unexpected(Error{std::string(name) + ": not found in PATH"});
}

Result<std::string> runProcess(std::string_view program, std::span<const std::string> args,
                               milliseconds timeLimit) {
    const nanoseconds deadline = monotonicNow() + timeLimit;

    const char* searchPath = std::getenv("PATH");
    const Result<std::string> path =
        program.find('/') != std::string_view::npos
            ? Result<std::string>(std::string(program))
            : findInPath(program, searchPath == nullptr ? "" : searchPath);
    if (!path) {
        return platform::unexpected(path.error());
    }

    const std::string argZero(program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(argZero.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    auto out = makePipe();
    if (!out) {
        return platform::unexpected(out.error());
    }
    auto err = makePipe();
    if (!err) {
        return platform::unexpected(err.error());
    }
    SpawnSettings settings;
    if (const int rc = settings.prepare(out->write.get(), err->write.get()); rc != 0) {
        return platform::unexpected(callError("posix_spawn setup", rc));
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path->c_str(), settings.actions(), settings.attr(),
                                 argv.data(), environ);
    if (rc != 0) {
        return platform::unexpected(systemError("spawn", *path, rc));
    }
    // Only the child may hold the write ends, or end-of-file never comes.
    out->write.reset();
    err->write.reset();
    return collect(pid, std::move(out->read), std::move(err->read), deadline, timeLimit);
}

}  // namespace platform
