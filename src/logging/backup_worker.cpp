#include "logging/backup_worker.hpp"

#include <utility>

namespace logging {

namespace {

// Passes need little stack: their buffers and the compressor live on the heap.
constexpr std::size_t workerStackSize = 256 * 1024;

}  // namespace

BackupWorker::BackupWorker(std::function<void()> pass) : pass_(std::move(pass)) {}

BackupWorker::~BackupWorker() {
    if (!started_) {
        return;
    }
    stopping_.store(true);
    requested_.store(true);
    requested_.notify_one();
    pthread_join(thread_, nullptr);
}

void BackupWorker::request() {
    if (!requested_.exchange(true)) {
        requested_.notify_one();
    }
    if (!started_) {
        // A thread that cannot be made now leaves the request in the slot;
        // the next request tries again.
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            return;
        }
        pthread_attr_setstacksize(&attr, workerStackSize);
        started_ = pthread_create(&thread_, &attr, &BackupWorker::threadMain, this) == 0;
        pthread_attr_destroy(&attr);
    }
}

void BackupWorker::waitUntilIdleForTesting() {
    for (;;) {
        const std::uint32_t done = passesDone_.load();
        // The worker marks itself running before it empties the slot, so one
        // of the two is always visible while a request is being taken up.
        if (!requested_.load() && !running_.load()) {
            return;
        }
        passesDone_.wait(done);
    }
}

void* BackupWorker::threadMain(void* self) {
    static_cast<BackupWorker*>(self)->run();
    return nullptr;
}

void BackupWorker::run() {
    for (;;) {
        requested_.wait(false);
        if (stopping_.load()) {
            return;
        }
        running_.store(true);
        requested_.store(false);
        pass_();
        running_.store(false);
        passesDone_.fetch_add(1);
        passesDone_.notify_all();
    }
}

}  // namespace logging
