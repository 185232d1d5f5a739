#pragma once
// Runs backup passes on one background thread, one pass at a time. The thread
// is started by the first request and then lives as long as the worker. A
// request never blocks: it fills the empty request slot or, when a request is
// already waiting, is dropped, since the pass that takes up the waiting request
// starts later and sees everything the dropped one was for. The destructor
// lets a running pass finish and joins the thread; the service never calls it.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace logging {

class BackupWorker {
public:
    explicit BackupWorker(std::function<void()> pass);
    ~BackupWorker();
    BackupWorker(const BackupWorker&) = delete;
    BackupWorker& operator=(const BackupWorker&) = delete;

    void request();

    // Test and benchmark hook, never called by the service: returns once no
    // request waits and no pass runs.
    void waitUntilIdleForTesting();

private:
    static void* threadMain(void* self);
    void run();

    std::function<void()> pass_;
    std::atomic<bool> requested_{false};  // the request slot
    std::atomic<bool> running_{false};    // a pass is under way
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint32_t> passesDone_{0};
    bool started_ = false;  // touched only by request(), whose callers serialise
    pthread_t thread_{};
};

}  // namespace logging
