#pragma once
// What a log file was when last read: its identity, the bytes read of it and
// its time of change, in 64 bits. A follower compares the stamp of the file
// the name holds now with the one kept, so that whether a log changed never
// depends on the reader's clock agreeing with the file system's (a
// collector's tree on another machine, a clock set back or forward). Never
// 0, which stands for "no stamp": a log with none always counts as changed.

#include <cstdint>

#include "platform/file_system.hpp"

namespace history {

// `bytes`: those read of the file (a writer adding more changes the size the
// file shows, and so the stamp).
std::uint64_t logStampOf(const platform::FileStatus& status, std::uint64_t bytes);

}  // namespace history
