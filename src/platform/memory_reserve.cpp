#include "platform/memory_reserve.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

std::atomic<void*> reserve{nullptr};
std::atomic<bool> ranShort{false};
std::string_view words;

void onAllocationFailure() {
    ranShort.store(true);
    if (void* held = reserve.exchange(nullptr)) {
        std::free(held);  // the allocation is tried again
        return;
    }
    // Nothing left to give: no allocation here, one write, and out.
    (void)!::write(STDERR_FILENO, words.data(), words.size());
    ::_exit(1);
}

}  // namespace

void holdMemoryReserve(std::size_t bytes, std::string_view lastWords) {
    words = lastWords;
    // Left untouched: it costs address space, which is what a limit counts,
    // and no memory until it is needed.
    reserve.store(std::malloc(bytes));
    std::set_new_handler(onAllocationFailure);
}

bool memoryRanShort() {
    return ranShort.load(std::memory_order_relaxed);
}

}  // namespace platform
