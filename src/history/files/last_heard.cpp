#include "history/files/last_heard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "history/records/rfc3339.hpp"
#include "platform/path.hpp"

namespace history {
namespace {

constexpr std::string_view fileName = "last-heard";

// "<time> <what>": a time RFC 3339 reads, one space, and something after it.
std::optional<LastHeard> readLine(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 1 >= line.size()) {
        return std::nullopt;
    }
    const auto time = parseRfc3339(line.substr(0, space));
    if (!time) {
        return std::nullopt;
    }
    LastHeard heard;
    heard.time = std::chrono::floor<std::chrono::seconds>(*time);
    heard.stamp = std::string(line.substr(0, space));
    heard.what = std::string(line.substr(space + 1));
    return heard;
}

}  // namespace

LastHeard readLastHeardAt(platform::FileSystem& fs, int directoryFd, const std::string& directory) {
    const std::string path = platform::joinPath(directory, fileName);
    const auto unknown = [](std::string note) {
        LastHeard heard;
        heard.note = std::move(note);
        return heard;
    };
    platform::FileStatus status;
    auto fd = fs.openRegularFileAt(directoryFd, std::string(fileName), O_RDONLY, 0, &status);
    if (!fd) {
        if (fd.error() == ENOENT) {
            return {};
        }
        if (fd.error() == ELOOP || fd.error() == EISDIR || fd.error() == ENXIO) {
            return unknown(std::string(fileName) + " skipped: not a regular file");
        }
        return unknown(platform::systemError("open", path, fd.error()).text);
    }
    if (status.size == 0) {
        return unknown(std::string(fileName) + " is empty");
    }
    // Only the end: the file grows by a line a message until the collector's
    // rotation empties it, and may have grown far past that. One byte before
    // the end read says whether it starts with a whole line.
    const auto tailBytes = static_cast<std::int64_t>(lastHeardTailBytes);
    const std::int64_t start = status.size > tailBytes ? status.size - tailBytes - 1 : 0;
    if (start > 0 && ::lseek(fd->get(), start, SEEK_SET) < 0) {
        return unknown(platform::systemError("seek", path, errno).text);
    }
    std::string tail(lastHeardTailBytes + 1, '\0');
    std::size_t size = 0;
    while (size < tail.size()) {
        auto n = fs.read(fd->get(), tail.data() + size, tail.size() - size);
        if (!n) {
            return unknown(platform::systemError("read", path, n.error()).text);
        }
        if (*n == 0) {
            break;
        }
        size += *n;
    }
    tail.resize(size);
    std::string_view text = tail;
    // Up to the last line feed: after it a line is still being written.
    const std::size_t end = text.rfind('\n');
    text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
    // Read from within the file, the first piece is a line only when the
    // byte before it ends one.
    if (start > 0) {
        const std::size_t first = text.find('\n');
        text = first == std::string_view::npos ? std::string_view{} : text.substr(first + 1);
    }
    while (!text.empty()) {
        text.remove_suffix(1);  // the line feed
        const std::size_t from = text.rfind('\n');
        const std::string_view line = from == std::string_view::npos ? text : text.substr(from + 1);
        if (auto heard = readLine(line)) {
            return std::move(*heard);
        }
        text.remove_suffix(line.size());
    }
    return unknown(std::string(fileName) + ": no line of a time and what was heard in its last " +
                   std::to_string(lastHeardTailBytes) + " bytes");
}

}  // namespace history
