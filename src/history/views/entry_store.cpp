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

#include "platform/file_system.hpp"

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

// All of `bytes` to the temporary file in `directory`, which `fd` holds.
platform::Result<> writeBytes(int fd, std::string_view bytes, const std::string& directory) {
    if (auto wrote = platform::posixFileSystem().writeAll(fd, bytes.data(), bytes.size()); !wrote) {
        return platform::unexpected(
            platform::systemError("write", directory + " (temporary file)", wrote.error()));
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

platform::Result<EntryStore> EntryStore::open(const std::string& directory, std::size_t fanIn,
                                              std::size_t readSize) {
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
    return EntryStore(platform::UniqueFd(fd), directory, std::max<std::size_t>(fanIn, 2),
                      std::max(readSize, frameHeaderSize));
}

// `bytes` at the end of the file, as the next stretch of `source`'s run.
platform::Result<> EntryStore::writeChunk(Source& source, std::string_view bytes) {
    if (auto wrote = writeBytes(fd_.get(), bytes, directory_); !wrote) {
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
    // Every source's waiting texts in one write, each its own stretch.
    std::string batch;
    batch.reserve(pendingBytes_);
    for (Source& source : sources_) {
        if (source.pending.empty()) {
            continue;
        }
        const std::uint64_t offset = written_ + batch.size();
        if (!source.chunks.empty() &&
            source.chunks.back().offset + source.chunks.back().size == offset) {
            source.chunks.back().size += source.pending.size();
        } else {
            source.chunks.push_back({offset, source.pending.size()});
        }
        batch += source.pending;
        std::string().swap(source.pending);
    }
    pendingBytes_ = 0;
    if (auto wrote = writeBytes(fd_.get(), batch, directory_); !wrote) {
        return wrote;
    }
    written_ += batch.size();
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

platform::Result<> EntryStore::readAt(std::uint64_t offset, std::size_t size, char* into) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd_.get(), into + done, size - done, static_cast<off_t>(offset + done));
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

// One run of entries (a source's, or several sources' merged) read back in
// order, `readSize` bytes of the file at a time; an entry larger than that is
// read alone when it is taken.
class EntryStore::RunReader {
public:
    RunReader(const EntryStore& store, std::size_t readSize)
        : store_(store),
          buffer_(std::make_unique_for_overwrite<char[]>(readSize)),
          size_(readSize) {}

    void start(const std::vector<Chunk>& chunks) {
        chunks_ = &chunks;
        chunk_ = 0;
        begin_ = end_ = 0;
        next_ = chunkEnd_ = 0;
        loaded_ = false;
    }

    // Steps to the next entry; false when the run has no more.
    platform::Result<bool> advance() {
        if (loaded_ && !large_) {
            begin_ += frameHeaderSize + header_.length;
        }
        loaded_ = false;
        if (begin_ == end_ && next_ == chunkEnd_) {
            if (chunk_ == chunks_->size()) {
                return false;
            }
            const Chunk& chunk = (*chunks_)[chunk_++];
            next_ = chunk.offset;
            chunkEnd_ = chunk.offset + chunk.size;
            begin_ = end_ = 0;
        }
        if (auto filled = fill(frameHeaderSize); !filled) {
            return filled.failure();
        }
        header_ = headerAt(std::string_view(buffer_.get() + begin_, frameHeaderSize));
        large_ = frameHeaderSize + std::size_t{header_.length} > size_;
        if (large_) {
            // Read when taken; what follows it comes after it in the file.
            textAt_ = next_ - (end_ - begin_) + frameHeaderSize;
            next_ = textAt_ + header_.length;
            begin_ = end_ = 0;
        } else if (auto filled = fill(frameHeaderSize + header_.length); !filled) {
            return filled.failure();
        }
        loaded_ = true;
        return true;
    }

    [[nodiscard]] std::int64_t time() const { return header_.time; }

    // The entry's text; a large one is read into `large`.
    platform::Result<std::string_view> text(std::string& large) const {
        if (!large_) {
            return std::string_view(buffer_.get() + begin_ + frameHeaderSize, header_.length);
        }
        large.resize(header_.length);
        if (auto read = store_.readAt(textAt_, large.size(), large.data()); !read) {
            return read.failure();
        }
        return std::string_view(large);
    }

private:
    // At least `bytes` of the current chunk in the buffer from begin_.
    platform::Result<> fill(std::size_t bytes) {
        const std::size_t have = end_ - begin_;
        if (have >= bytes) {
            return {};
        }
        std::memmove(buffer_.get(), buffer_.get() + begin_, have);
        begin_ = 0;
        end_ = have;
        const std::size_t more =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_ - have, chunkEnd_ - next_));
        if (have + more < bytes) {
            // The file holds less than its entries were written with.
            return platform::unexpected(
                platform::systemError("read", store_.directory_ + " (temporary file)", EIO));
        }
        if (auto read = store_.readAt(next_, more, buffer_.get() + end_); !read) {
            return read;
        }
        end_ += more;
        next_ += more;
        return {};
    }

    const EntryStore& store_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    const std::vector<Chunk>* chunks_ = nullptr;
    std::size_t chunk_ = 0;  // the next chunk to read
    std::size_t begin_ = 0;  // the unread bytes in the buffer
    std::size_t end_ = 0;
    std::uint64_t next_ = 0;  // where the current chunk goes on after the buffer
    std::uint64_t chunkEnd_ = 0;
    FrameHeader header_{};
    bool loaded_ = false;  // header_ is the current entry's
    bool large_ = false;   // its text is not in the buffer but at textAt_
    std::uint64_t textAt_ = 0;
};

platform::Result<> EntryStore::mergeRuns(std::span<RunReader> readers, const Emit& emit) {
    // One cursor a run, by time, then by run: runs hold consecutive sources.
    struct Cursor {
        std::int64_t time;
        std::size_t run;
    };
    const auto later = [](const Cursor& a, const Cursor& b) {
        return a.time != b.time ? a.time > b.time : a.run > b.run;
    };
    std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> next(later);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        auto more = readers[i].advance();
        if (!more) {
            return more.failure();
        }
        if (*more) {
            next.push({readers[i].time(), i});
        }
    }
    std::string large;
    while (!next.empty()) {
        const Cursor cursor = next.top();
        next.pop();
        RunReader& reader = readers[cursor.run];
        auto text = reader.text(large);
        if (!text) {
            return text.failure();
        }
        if (auto emitted = emit(cursor.time, *text); !emitted) {
            return emitted;
        }
        if (large.capacity() > pieceSize) {
            std::string().swap(large);
        }
        auto more = reader.advance();
        if (!more) {
            return more.failure();
        }
        if (*more) {
            next.push({reader.time(), cursor.run});
        }
    }
    return {};
}

platform::Result<> EntryStore::writeOrdered(const std::function<void(std::string_view)>& write) {
    const std::lock_guard guard(*mutex_);
    if (auto flushed = flushAll(); !flushed) {
        return flushed;
    }
    // The runs, in source order: each source's entries are in time order.
    std::vector<std::vector<Chunk>> runs;
    for (Source& source : sources_) {
        if (!source.chunks.empty()) {
            runs.push_back(std::move(source.chunks));
        }
    }
    sources_.clear();
    std::vector<RunReader> readers;
    readers.reserve(std::min(runs.size(), fanIn_));
    for (std::size_t i = 0; i < std::min(runs.size(), fanIn_); ++i) {
        readers.emplace_back(*this, readSize_);
    }
    // Reading every run at once would take a read for nearly every entry:
    // consecutive runs are merged into longer ones (written at the end of
    // the file) until few enough are left to be read in large pieces.
    while (runs.size() > fanIn_) {
        // Groups as small as leave few enough runs for the last merge, in one
        // round when they can.
        const std::size_t group = std::min(fanIn_, (runs.size() + fanIn_ - 1) / fanIn_);
        std::vector<std::vector<Chunk>> merged;
        // What the pass writes waits here, whichever run it is of.
        std::string batch;
        const auto writeBatch = [this, &batch] {
            auto wrote = writeBytes(fd_.get(), batch, directory_);
            written_ += batch.size();
            batch.clear();
            return wrote;
        };
        for (std::size_t first = 0; first < runs.size(); first += group) {
            const std::size_t count = std::min(group, runs.size() - first);
            for (std::size_t k = 0; k < count; ++k) {
                readers[k].start(runs[first + k]);
            }
            std::vector<Chunk> out;
            const auto keep = [this, &out, &batch, &writeBatch](std::int64_t time,
                                                                std::string_view text) {
                const std::uint64_t offset = written_ + batch.size();
                const std::uint64_t size = frameHeaderSize + text.size();
                if (!out.empty() && out.back().offset + out.back().size == offset) {
                    out.back().size += size;
                } else {
                    out.push_back({offset, size});
                }
                appendHeader({time, static_cast<std::uint32_t>(text.size())}, batch);
                if (text.size() >= pieceSize) {
                    if (auto wrote = writeBatch(); !wrote) {
                        return wrote;
                    }
                    auto wrote = writeBytes(fd_.get(), text, directory_);
                    written_ += text.size();
                    return wrote;
                }
                batch += text;
                return batch.size() >= pieceSize ? writeBatch() : platform::Result<>{};
            };
            if (auto done = mergeRuns(std::span(readers).first(count), keep); !done) {
                return done;
            }
            merged.push_back(std::move(out));
        }
        if (auto wrote = writeBatch(); !wrote) {
            return wrote;
        }
        runs = std::move(merged);
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        readers[k].start(runs[k]);
    }
    std::string piece;
    const auto give = [&piece, &write](std::int64_t, std::string_view text) {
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
        return platform::Result<>{};
    };
    if (auto done = mergeRuns(std::span(readers).first(runs.size()), give); !done) {
        return done;
    }
    if (!piece.empty()) {
        write(piece);
    }
    return {};
}

}  // namespace history
