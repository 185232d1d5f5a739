/*
 * Folds a file's device, inode, byte count and modification time into one 64-bit value.
 */
#include "history/files/log_stamp.hpp"

#include <initializer_list>

namespace history {
namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mixed(std::uint64_t value) {
    value ^= value >> 30U;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27U;
    value *= 0x94d049bb133111ebULL;
    return value ^ (value >> 31U);
}

}  // namespace

std::uint64_t logStampOf(const platform::FileStatus& status, std::uint64_t bytes) {
    std::uint64_t stamp = 0;
    for (const std::uint64_t part :
         {status.device, status.inode, bytes,
          static_cast<std::uint64_t>(status.modified.time_since_epoch().count())}) {
        // Mixing after each part keeps equal values, say device 5 and inode 5, from cancelling out
        // as they would in a plain xor.
        stamp = mixed(stamp ^ part);
    }
    return stamp == 0 ? 1 : stamp;
}

}  // namespace history
