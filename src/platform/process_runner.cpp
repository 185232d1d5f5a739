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
#include <optional>
#include <vector>

#include "platform/monotonic_now.hpp"
#include "platform/path.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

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
// The helpers below the run itself fail with the error number alone; the run
// names the program in the one text it returns.
Result<UniqueFd, int> aboveStandard(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        return platform::unexpected(errno);
    }
    return UniqueFd(moved);
}

Result<Pipe, int> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return platform::unexpected(errno);
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    auto r = aboveStandard(std::move(readEnd));
    if (!r) {
        return r.failure();
    }
    auto w = aboveStandard(std::move(writeEnd));
    if (!w) {
        return w.failure();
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

// Reads both pipes until end-of-file on each, keeping standard output and
// dropping standard error. It stops early when the deadline passes or poll
// fails; a failed read closes that pipe and the other is still drained.
struct Drained {
    enum class End { endOfFile, readFailed, pollFailed, pastDeadline };
    std::string output;  // whole only when `end` is endOfFile
    End end = End::endOfFile;
    int errnum = 0;  // of the failed read or poll
};

Drained drainPipes(UniqueFd out, UniqueFd err, nanoseconds deadline) {
    Drained drained;
    std::array<char, std::size_t{64} * 1024> buffer;
    std::array<UniqueFd*, 2> ends{&out, &err};
    while (out.valid() || err.valid()) {
        const nanoseconds left = deadline - monotonicNow();
        if (left <= nanoseconds::zero()) {
            drained.end = Drained::End::pastDeadline;
            return drained;
        }
        std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), pollTimeout(left)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            drained.end = Drained::End::pollFailed;
            drained.errnum = errno;
            return drained;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (i == 0) {
                    drained.output.append(buffer.data(), static_cast<std::size_t>(n));
                }
            } else if (n == 0) {
                ends[i]->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                drained.end = Drained::End::readFailed;
                drained.errnum = errno;
                ends[i]->reset();
            }
        }
    }
    return drained;
}

// waitpid's status when the kernel reaped the child itself (SIGCHLD ignored):
// no status waitpid reports, since it neither exited nor was signalled.
constexpr int statusLost = -1;

// The child's wait status once it has ended, or nothing when the deadline
// passed first. A pidfd makes the wait a plain poll; kernels without one
// (before 5.3) get short naps that grow to 50 ms.
std::optional<int> waitForExit(pid_t pid, nanoseconds deadline) {
    UniqueFd pidFd;
    bool pidFdTried = false;
    nanoseconds nap = milliseconds{1};
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return statusLost;
        }
        const nanoseconds left = deadline - monotonicNow();
        if (left <= nanoseconds::zero()) {
            return std::nullopt;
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

void killGroupAndReap(pid_t pid) {
    // The child leads its own group, so whatever it started goes too. The
    // group's id stays reserved while any member lives, even after the
    // child itself has been reaped.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// What a wait status says about the run: only an exit with status 0 is a
// success.
Result<> exitStatus(int status) {
    if (status == statusLost) {
        return platform::unexpected(Error{"exit status lost"});
    }
    if (WIFSIGNALED(status)) {
        return platform::unexpected(Error{"ended by signal " + std::to_string(WTERMSIG(status))});
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return platform::unexpected(Error{"exit status " + std::to_string(WEXITSTATUS(status))});
    }
    return {};
}

// Drains the child's pipes, waits for it, and kills its group when either
// did not finish within the deadline (or draining broke down): the child is
// reaped on every way out.
Result<std::string> collect(pid_t pid, const std::string& program, UniqueFd out, UniqueFd err,
                            nanoseconds deadline, milliseconds limit) {
    Drained drained = drainPipes(std::move(out), std::move(err), deadline);
    using End = Drained::End;
    const bool pipesClosed = drained.end == End::endOfFile || drained.end == End::readFailed;
    const std::optional<int> status =
        pipesClosed ? waitForExit(pid, deadline) : std::optional<int>();
    if (!status) {
        killGroupAndReap(pid);
        if (drained.end == End::pollFailed) {
            return platform::unexpected(systemError("poll", program, drained.errnum));
        }
        return platform::unexpected(
            Error{"killed after " + std::to_string(limit.count()) + " ms without ending"});
    }
    if (drained.end == End::readFailed) {
        return platform::unexpected(systemError("read", program, drained.errnum));
    }
    if (auto ended = exitStatus(*status); !ended) {
        return ended.failure();
    }
    return std::move(drained.output);
}

}  // namespace

Result<std::string> findInPath(std::string_view name, std::string_view path) {
    if (path.empty()) {
        return platform::unexpected(Error{std::string(name) + ": PATH is unset or empty"});
    }
    for (;;) {
        const std::size_t colon = path.find(':');
        const std::string_view entry = path.substr(0, colon);
        std::string candidate = joinPath(entry.empty() ? std::string_view(".") : entry, name);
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
        return path.failure();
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
        return platform::unexpected(systemError("pipe", *path, out.error()));
    }
    auto err = makePipe();
    if (!err) {
        return platform::unexpected(systemError("pipe", *path, err.error()));
    }
    SpawnSettings settings;
    if (const int rc = settings.prepare(out->write.get(), err->write.get()); rc != 0) {
        return platform::unexpected(systemError("prepare spawn", *path, rc));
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
    return collect(pid, *path, std::move(out->read), std::move(err->read), deadline, timeLimit);
}

}  // namespace platform
