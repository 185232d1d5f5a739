#pragma once
// Streams everything that can be read from one descriptor into one gzip member
// (RFC 1952) on another: the fixed ten-byte header 1f 8b 08 00 00000000 00 ff
// (no name, no time, unknown system), a deflate stream at level 6, and the
// CRC-32 and length trailer. Reads and writes go through fixed buffers, so the
// memory used does not depend on the size of the input: about 270 KiB of
// compressor state plus the two buffers.

#include <array>
#include <cstdint>

#include "platform/file_system.hpp"

namespace platform {

inline constexpr std::array<std::uint8_t, 10> gzipHeader{0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                         0x00, 0x00, 0x00, 0x00, 0xff};

// Reads `source` to its end and writes the whole member to `target`. On
// failure returns the error number of the call that failed (EIO or ENOMEM
// when the compressor itself fails); the target then holds a partial member.
SysResult<> writeGzipMember(FileSystem& fs, int source, int target);

}  // namespace platform
