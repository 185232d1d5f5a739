#pragma once
// The floor under a probe run: posix_spawn of an already resolved bash with
// "-c <command>", its standard output on /dev/null, then waitpid. Nothing is
// read and PATH is searched once, at construction.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/process_runner.hpp"

extern char** environ;

class BareSpawn {
public:
    explicit BareSpawn(std::string command)
        : bash_(platform::findInPath("bash", pathVariable()).value_or("/bin/bash")),
          command_(std::move(command)) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    BareSpawn(const BareSpawn&) = delete;
    BareSpawn& operator=(const BareSpawn&) = delete;
    ~BareSpawn() { posix_spawn_file_actions_destroy(&actions_); }

    // Whether the child ran and exited with status 0.
    bool run() {
        std::array<char*, 4> argv{argZero_.data(), flag_.data(), command_.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, bash_.c_str(), &actions_, nullptr, argv.data(), environ) != 0) {
            return false;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static std::string pathVariable() {
        const char* path = std::getenv("PATH");
        return path == nullptr ? "" : path;
    }

    std::string bash_;
    std::string command_;
    std::string argZero_ = "bash";
    std::string flag_ = "-c";
    posix_spawn_file_actions_t actions_{};
};
