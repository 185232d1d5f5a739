#pragma once
// When a fleet's collector last heard from a device: <device>/last-heard,
// which the collector appends a line to for every message of the device,
// "<RFC 3339 time> <what>" (what: "heartbeat", "record" or a notice's name),
// the latest last. The file is read as the logs are (opened with no link
// followed and no FIFO waited on, a regular file only) and only its end: the
// last `lastHeardTailBytes` bytes, whatever its size. The last complete line
// there that reads as a time, a space and a word is the answer; a line still
// being written (no line feed yet) and lines that do not read so are passed
// over. No file is no answer and no note (a device's own log directory has
// none); a file that cannot be read, or whose end holds no such line, is no
// answer and a note that says why.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/file_system.hpp"

namespace history {

inline constexpr std::size_t lastHeardTailBytes = 4096;

struct LastHeard {
    std::optional<std::chrono::sys_seconds> time;  // none: unknown
    std::string stamp;                             // the time as the line wrote it
    std::string what;                              // the rest of the line
    std::optional<std::string> note;               // why unknown, when there is a file
};

// The last-heard file in the device directory `directoryFd` holds;
// `directory` is its path, for messages.
LastHeard readLastHeardAt(platform::FileSystem& fs, int directoryFd, const std::string& directory);

}  // namespace history
