#include "logging/backup_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A pass that announces its start and then holds until released, so a test
// can make requests while it is known to be running.
struct GatedPass {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> open{true};

    void run() {
        started.fetch_add(1);
        started.notify_all();
        open.wait(false);
        finished.fetch_add(1);
    }
    void waitForStart(int count) {
        for (int seen = started.load(); seen < count; seen = started.load()) {
            started.wait(seen);
        }
    }
    void release() {
        open.store(true);
        open.notify_all();
    }
};

TEST(BackupWorker, StartsNothingUntilTheFirstRequest) {
    GatedPass pass;
    {
        logging::BackupWorker worker([&] { pass.run(); });
        worker.waitUntilIdleForTesting();
    }
    EXPECT_EQ(pass.started.load(), 0);
}

TEST(BackupWorker, RunsOnePassPerRequestWhenIdle) {
    GatedPass pass;
    logging::BackupWorker worker([&] { pass.run(); });
    for (int i = 1; i <= 3; ++i) {
        worker.request();
        worker.waitUntilIdleForTesting();
        EXPECT_EQ(pass.finished.load(), i);
    }
}

TEST(BackupWorker, RequestsDuringAPassMakeAtMostOneMorePass) {
    GatedPass pass;
    logging::BackupWorker worker([&] { pass.run(); });
    pass.open.store(false);
    worker.request();
    pass.waitForStart(1);
    // The slot takes one of these; the rest are dropped without waiting.
    for (int i = 0; i < 1000; ++i) {
        worker.request();
    }
    pass.release();
    worker.waitUntilIdleForTesting();
    EXPECT_EQ(pass.finished.load(), 2);

    // With the pass still held, the worker is not idle and a request waits.
    pass.open.store(false);
    worker.request();
    pass.waitForStart(3);
    worker.request();
    pass.release();
    worker.waitUntilIdleForTesting();
    EXPECT_EQ(pass.finished.load(), 4);
}

TEST(BackupWorker, DestructionWaitsForTheRunningPass) {
    GatedPass pass;
    {
        logging::BackupWorker worker([&] { pass.run(); });
        pass.open.store(false);
        worker.request();
        pass.waitForStart(1);
        pass.release();
    }
    EXPECT_EQ(pass.finished.load(), 1);
}

}  // namespace
