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
        // next one starts: the C library keeps freed memory in each thread's
        // own arena, and the next large reading may be another thread's.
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
