#include "history/views/entry_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <queue>

namespace history {
namespace {

constexpr std::size_t pieceSize = 65536;
// Texts of all sources held before they all go to the file: the finished
// devices' last pieces must not stay in memory until the end.
constexpr std::size_t mostPending = 1 << 20;

struct FrameHeader {
    std::int64_t time;
    std::uint32_t length;
};
constexpr std::size_t frameHeaderSize = sizeof(std::int64_t) + sizeof(std::uint32_t);

void appendHeader(const FrameHeader& header, std::string& out) {
    char bytes[frameHeaderSize];
    std::memcpy(bytes, &header.time, sizeof header.time);
    std::memcpy(bytes + sizeof header.time, &header.length, sizeof header.length);
    out.append(bytes, frameHeaderSize);
}

FrameHeader headerAt(std::string_view bytes) {
    FrameHeader header{};
    std::memcpy(&header.time, bytes.data(), sizeof header.time);
    std::memcpy(&header.length, bytes.data() + sizeof header.time, sizeof header.length);
    return header;
}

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

// `bytes` at the end of the file, as the next stretch of `source`'s run.
platform::Result<> EntryStore::writeChunk(Source& source, std::string_view bytes) {
    if (auto wrote = writeAll(fd_.get(), bytes, directory_); !wrote) {
        return wrote;
    }
    if (!source.chunks.empty() &&
        source.chunks.back().offset + source.chunks.back().size == written_) {
        source.chunks.back().size += bytes.size();
    } else {
        source.chunks.push_back({written_, bytes.size()});
    }
    written_ += bytes.size();
    return {};
}

platform::Result<> EntryStore::flush(Source& source) {
    if (source.pending.empty()) {
        return {};
    }
    auto wrote = writeChunk(source, source.pending);
    pendingBytes_ -= source.pending.size();
    std::string().swap(source.pending);
    return wrote;
}

platform::Result<> EntryStore::flushAll() {
    for (Source& source : sources_) {
        if (auto flushed = flush(source); !flushed) {
            return flushed;
        }
    }
    return {};
}

platform::Result<> EntryStore::add(std::chrono::sys_seconds time, std::uint32_t source,
                                   std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return platform::unexpected(platform::Error{"an entry too large to keep"});
    }
    const std::lock_guard guard(*mutex_);
    if (source >= sources_.size()) {
        sources_.resize(std::size_t{source} + 1);
    }
    Source& mine = sources_[source];
    mine.lastTime = std::max(mine.lastTime, time.time_since_epoch().count());
    ++count_;
    const FrameHeader header{mine.lastTime, static_cast<std::uint32_t>(text.size())};
    if (text.size() >= pieceSize) {
        // Straight to the file, behind what the source has waiting.
        if (auto flushed = flush(mine); !flushed) {
            return flushed;
        }
        std::string framed;
        appendHeader(header, framed);
        if (auto wrote = writeChunk(mine, framed); !wrote) {
            return wrote;
        }
        return writeChunk(mine, text);
    }
    const std::size_t before = mine.pending.size();
    appendHeader(header, mine.pending);
    mine.pending += text;
    pendingBytes_ += mine.pending.size() - before;
    if (mine.pending.size() >= pieceSize) {
        return flush(mine);
    }
    return pendingBytes_ >= mostPending ? flushAll() : platform::Result<>{};
}

std::size_t EntryStore::size() const {
    const std::lock_guard guard(*mutex_);
    return count_;
}

platform::Result<> EntryStore::readAt(std::uint64_t offset, std::size_t size,
                                      std::string& into) const {
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd_.get(), into.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return platform::unexpected(platform::systemError(
                "read", directory_ + " (temporary file)", n < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

platform::Result<> EntryStore::writeOrdered(const std::function<void(std::string_view)>& write) {
    const std::lock_guard guard(*mutex_);
    if (auto flushed = flushAll(); !flushed) {
        return flushed;
    }
    // One cursor a source: where its next entry is, and that entry's header.
    struct Cursor {
        std::int64_t time;
        std::uint32_t source;
        std::uint32_t length;
        std::size_t chunk;
        std::uint64_t at;  // offset within the chunk of the entry's text
    };
    const auto later = [](const Cursor& a, const Cursor& b) {
        return a.time != b.time ? a.time > b.time : a.source > b.source;
    };
    std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> next(later);
    std::string bytes;
    for (std::uint32_t i = 0; i < sources_.size(); ++i) {
        if (sources_[i].chunks.empty()) {
            continue;
        }
        if (auto read = readAt(sources_[i].chunks[0].offset, frameHeaderSize, bytes); !read) {
            return read;
        }
        const FrameHeader header = headerAt(bytes);
        next.push({header.time, i, header.length, 0, frameHeaderSize});
    }
    std::string piece;
    while (!next.empty()) {
        Cursor cursor = next.top();
        next.pop();
        const std::vector<Chunk>& chunks = sources_[cursor.source].chunks;
        const Chunk& chunk = chunks[cursor.chunk];
        const std::uint64_t end = cursor.at + cursor.length;
        // The text, and the next entry's header when it is in the same chunk.
        const bool nextInChunk = end < chunk.size;
        if (auto read = readAt(chunk.offset + cursor.at,
                               cursor.length + (nextInChunk ? frameHeaderSize : 0), bytes);
            !read) {
            return read;
        }
        const std::string_view text = std::string_view(bytes).substr(0, cursor.length);
        if (text.size() >= pieceSize) {
            if (!piece.empty()) {
                write(piece);
                piece.clear();
            }
            write(text);
        } else {
            piece += text;
            if (piece.size() >= pieceSize) {
                write(piece);
                piece.clear();
            }
        }
        FrameHeader header{};
        if (nextInChunk) {
            header = headerAt(std::string_view(bytes).substr(cursor.length));
            cursor.at = end + frameHeaderSize;
        } else if (cursor.chunk + 1 < chunks.size()) {
            ++cursor.chunk;
            if (auto read = readAt(chunks[cursor.chunk].offset, frameHeaderSize, bytes); !read) {
                return read;
            }
            header = headerAt(bytes);
            cursor.at = frameHeaderSize;
        } else {
            continue;
        }
        cursor.time = header.time;
        cursor.length = header.length;
        next.push(cursor);
    }
    if (!piece.empty()) {
        write(piece);
    }
    return {};
}

}  // namespace history
