/*
 * Runs a heap-held callable on a pthread; running_ marks the one owner that must join before
 * freeing it.
 */
#include "platform/thread.hpp"

#include <utility>

namespace platform {
namespace {

void* run(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

}  // namespace

Result<Thread, int> Thread::start(std::function<void()> body) {
    Thread thread;
    // Held on the heap so the pointer given to the thread survives moves of the Thread.
    thread.body_ = std::make_unique<std::function<void()>>(std::move(body));
    if (const int failed = pthread_create(&thread.thread_, nullptr, &run, thread.body_.get());
        failed != 0) {
        return unexpected(failed);
    }
    thread.running_ = true;
    return thread;
}

Thread::Thread(Thread&& other) noexcept
    : thread_(other.thread_),
      running_(std::exchange(other.running_, false)),
      body_(std::move(other.body_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Waits for the old body first, since replacing body_ frees it.
        join();
        thread_ = other.thread_;
        running_ = std::exchange(other.running_, false);
        body_ = std::move(other.body_);
    }
    return *this;
}

Thread::~Thread() {
    // body_ is destroyed only after this returns, while the thread no longer uses it.
    join();
}

void Thread::join() {
    if (running_) {
        pthread_join(thread_, nullptr);
        running_ = false;
    }
}

}  // namespace platform
