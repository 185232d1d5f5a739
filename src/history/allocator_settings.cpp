#include "history/allocator_settings.hpp"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#include <limits>

#include "history/model/fleet_reader.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace history {

void applyAllocatorSettings() {
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // An arena for each reader: readers that shared one took turns at its
    // lock for every block, and waited on each other in the kernel. Under a
    // limit on the address space, one: every try at another arena's
    // reservation would fail, and fail again.
    rlimit space{};
    const bool limited = ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
    ::mallopt(
        M_ARENA_MAX,
        limited ? 1 : static_cast<int>(readerCount(std::numeric_limits<std::uint64_t>::max())));
#endif
}

}  // namespace history
