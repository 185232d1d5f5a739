#pragma once
// log.log of one log directory followed as it grows: each read hands on the
// bytes written to it since the last one. They are read from the file the
// name held when it was opened, so that what its writer still adds after a
// rotation moved it aside (a collector's rsyslog writes on until it reopens
// its files) is read too; once the name holds another file, the rest of the
// old one is read, then the new one from its start. A file now shorter than
// what was read of it was truncated in place: it is read again from its
// start. As everywhere in the reader, the name is opened in the directory
// already open, no link followed, and a FIFO or device there is never
// waited on: while the name holds no regular file, the file open is read on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace history {

class LogTail {
public:
    // `directoryFd` (the caller's, kept open as long as this) holds the log;
    // `directory` is its path, for messages.
    LogTail(platform::FileSystem& fs, int directoryFd, const std::string& directory);

    // Why the bytes that follow come from another file than those before.
    enum class NextFile { first, rotated, truncated };

    struct Read {
        std::uint64_t bytes = 0;
        std::optional<platform::Error> error = {};
    };

    // Hands the bytes added since the last read to `bytes`, at most about
    // `limit` of them (the rest comes with the next read), and calls
    // `nextFile` before the first bytes of each file it starts on.
    Read read(const std::function<void(std::string_view)>& bytes,
              const std::function<void(NextFile)>& nextFile, std::uint64_t limit);

    // The stamp (log_stamp.hpp) of log.log as the last read left it; 0 when
    // the name held no regular file then, or held one not read to its end.
    [[nodiscard]] std::uint64_t stamp() const { return stamp_; }

private:
    // Reads the file open up to its end or `limit` bytes in all.
    bool drain(const std::function<void(std::string_view)>& bytes, Read& read, std::uint64_t limit);
    void take(platform::UniqueFd file, const platform::FileStatus& status);

    platform::FileSystem& fs_;
    int directoryFd_;
    std::string path_;  // of log.log
    platform::UniqueFd file_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t offset_ = 0;  // bytes read of the file open
    std::uint64_t stamp_ = 0;
};

}  // namespace history
