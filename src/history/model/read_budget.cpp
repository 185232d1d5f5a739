#include "history/model/read_budget.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace history {

void SharedReadBudget::acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return !taken_; });
    taken_ = true;
}

void SharedReadBudget::release() {
    {
        const std::lock_guard guard(mutex_);
        taken_ = false;
    }
    freed_.notify_one();
}

ReadBudget::~ReadBudget() {
    if (held_) {
        // What the large reading freed goes back to the system before the
        // next one starts. Its large blocks went back as they were freed
        // (allocator_settings.hpp); its many small ones, a snapshot's lines,
        // lie in its thread's arena among blocks still held (an entry's text
        // handed to the view, a tree kept for the next device), and the C
        // library gives back on its own only free memory at the top of a
        // heap. malloc_trim gives back every free page of every arena
        // wherever it lies, so the resident memory falls back after each
        // large reading instead of staying near its height.
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
        shared_->release();
    }
}

void ReadBudget::needLarge() {
    if (shared_ != nullptr && !held_) {
        shared_->acquire();
        held_ = true;
    }
}

}  // namespace history
