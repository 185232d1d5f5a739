#pragma once
// A thread of the program's own, joined when its owner lets it go. Starting
// one can fail (no address space left for its stack under a limit, too many
// threads): that is a Result with the errno, never an exception, so that the
// caller goes on with the threads it has.

#include <pthread.h>

#include <functional>
#include <memory>

#include "platform/error.hpp"

namespace platform {

class Thread {
public:
    // Runs `body` on a new thread.
    static Result<Thread, int> start(std::function<void()> body);

    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();  // waits for the body to end

private:
    Thread() = default;
    void join();

    pthread_t thread_{};
    bool running_ = false;
    std::unique_ptr<std::function<void()>> body_;  // in place while the thread runs
};

}  // namespace platform
