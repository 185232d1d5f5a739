#include "history/views/entry_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace history {
namespace {

constexpr std::size_t pieceSize = 65536;

platform::Result<> writeAll(int fd, std::string_view bytes, const std::string& directory) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return platform::unexpected(
                platform::systemError("write", directory + " (temporary file)", errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') {
        return tmp;
    }
    return "/tmp";
}

platform::Result<EntryStore> EntryStore::open(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string path = directory + "/tallowfen-history.XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(path.c_str());
        }
    }
    if (fd < 0) {
        return platform::unexpected(
            platform::systemError("open", directory + " (temporary file)", errno));
    }
    return EntryStore(platform::UniqueFd(fd), directory);
}

platform::Result<> EntryStore::add(std::chrono::sys_seconds time, std::uint32_t source,
                                   std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return platform::unexpected(platform::Error{"an entry too large to keep"});
    }
    const std::lock_guard guard(*mutex_);
    index_.push_back({time.time_since_epoch().count(), written_ + pending_.size(), source,
                      static_cast<std::uint32_t>(text.size())});
    pending_ += text;
    return pending_.size() >= pieceSize ? flush() : platform::Result<>{};
}

platform::Result<> EntryStore::flush() {
    auto wrote = writeAll(fd_.get(), pending_, directory_);
    written_ += pending_.size();
    pending_.clear();
    return wrote;
}

platform::Result<> EntryStore::writeOrdered(const std::function<void(std::string_view)>& write) {
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    // Within one source the places are in the order added.
    std::ranges::stable_sort(index_, [](const Place& a, const Place& b) {
        return a.time != b.time ? a.time < b.time : a.source < b.source;
    });
    std::string piece;
    std::string buffer;
    for (const Place& place : index_) {
        buffer.resize(place.length);
        std::size_t done = 0;
        while (done < place.length) {
            const ssize_t n = ::pread(fd_.get(), buffer.data() + done, place.length - done,
                                      static_cast<off_t>(place.offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return platform::unexpected(platform::systemError(
                    "read", directory_ + " (temporary file)", n < 0 ? errno : EIO));
            }
            done += static_cast<std::size_t>(n);
        }
        piece += buffer;
        if (piece.size() >= pieceSize) {
            write(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) {
        write(piece);
    }
    return {};
}

}  // namespace history
