#include "history/files/log_tail.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "history/files/log_directory.hpp"
#include "history/files/log_stamp.hpp"
#include "platform/path.hpp"

namespace history {

LogTail::LogTail(platform::FileSystem& fs, int directoryFd, const std::string& directory)
    : fs_(fs), directoryFd_(directoryFd), path_(platform::joinPath(directory, logFileName())) {}

void LogTail::take(platform::UniqueFd file, const platform::FileStatus& status) {
    file_ = std::move(file);
    device_ = status.device;
    inode_ = status.inode;
    offset_ = 0;
}

bool LogTail::drain(const std::function<void(std::string_view)>& bytes, Read& read,
                    std::uint64_t limit) {
    // Not cleared first: every byte handed on was read into it.
    std::array<char, 65536> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    while (file_.get() >= 0 && read.bytes < limit) {
        auto n = fs_.read(file_.get(), buffer.data(), buffer.size());
        if (!n) {
            read.error = platform::systemError("read", path_, n.error());
            return false;
        }
        if (*n == 0) {
            return true;
        }
        offset_ += *n;
        read.bytes += *n;
        bytes(std::string_view(buffer.data(), *n));
    }
    return true;
}

LogTail::Read LogTail::read(const std::function<void(std::string_view)>& bytes,
                            const std::function<void(NextFile)>& nextFile, std::uint64_t limit) {
    Read read;
    stamp_ = 0;
    if (!drain(bytes, read, limit) || read.bytes >= limit) {
        return read;
    }
    platform::FileStatus status;
    auto named = fs_.openRegularFileAt(directoryFd_, logFileName(), O_RDONLY, 0, &status);
    if (!named) {
        // Not there (between a rotation and the next record), or not a
        // regular file: the file open, if any, is all there is to read.
        if (named.error() != ENOENT && named.error() != ELOOP && named.error() != EISDIR &&
            named.error() != ENXIO) {
            read.error = platform::systemError("open", path_, named.error());
        }
        return read;
    }
    if (file_.get() >= 0 && status.device == device_ && status.inode == inode_) {
        if (static_cast<std::uint64_t>(std::max<std::int64_t>(status.size, 0)) >= offset_) {
            // The same file, read to its end. Bytes written since that read
            // change its size from what was read, and so its stamp.
            stamp_ = logStampOf(status, offset_);
            return read;
        }
        take(std::move(*named), status);
        nextFile(NextFile::truncated);
    } else {
        const NextFile why = file_.get() >= 0 ? NextFile::rotated : NextFile::first;
        // What the writer added to the old file before it moved on.
        if (!drain(bytes, read, limit)) {
            return read;
        }
        take(std::move(*named), status);
        nextFile(why);
    }
    if (drain(bytes, read, limit) && read.bytes < limit) {
        stamp_ = logStampOf(status, offset_);
    }
    return read;
}

}  // namespace history
