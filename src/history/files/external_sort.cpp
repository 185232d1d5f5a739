#include "history/files/external_sort.hpp"

#include <fcntl.h>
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

// A record as kept in memory and in the file: the key's length and the
// value's (4 bytes each, in this machine's order: the file never leaves the
// process), the key, the value.
constexpr std::size_t frameHeaderSize = 2 * sizeof(std::uint32_t);

struct FrameHeader {
    std::uint32_t key;
    std::uint32_t value;
    [[nodiscard]] std::size_t size() const { return frameHeaderSize + key + value; }
};

FrameHeader headerAt(const char* bytes) {
    FrameHeader header{};
    std::memcpy(&header.key, bytes, sizeof header.key);
    std::memcpy(&header.value, bytes + sizeof header.key, sizeof header.value);
    return header;
}

void appendFrame(std::string_view key, std::string_view value, std::string& out) {
    const auto keySize = static_cast<std::uint32_t>(key.size());
    const auto valueSize = static_cast<std::uint32_t>(value.size());
    char header[frameHeaderSize];
    std::memcpy(header, &keySize, sizeof keySize);
    std::memcpy(header + sizeof keySize, &valueSize, sizeof valueSize);
    out.append(header, frameHeaderSize);
    out.append(key);
    out.append(value);
}

// What a file error says: the operation, the directory, what went wrong.
platform::Error fileErrorOf(std::string_view operation, const std::string& directory, int error) {
    return platform::systemError(std::string(operation), directory + " (temporary file)", error);
}

constexpr std::size_t writePiece = std::size_t{1} << 20;
constexpr std::size_t smallestRead = std::size_t{4} << 10;

}  // namespace

std::string temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') {
        return tmp;
    }
    return "/tmp";
}

// One ordered source of records for the merge: a run in the file, or what
// is still in memory.
class ExternalSort::Cursor {
public:
    virtual ~Cursor() = default;
    // Steps to the next record (the first, on the first call); false at the end.
    virtual platform::Result<bool> advance() = 0;
    [[nodiscard]] std::string_view key() const { return key_; }
    [[nodiscard]] std::string_view value() const { return value_; }

protected:
    std::string_view key_;
    std::string_view value_;
};

class ExternalSort::MemoryCursor final : public Cursor {
public:
    explicit MemoryCursor(const ExternalSort& sort) : sort_(sort) {}

    platform::Result<bool> advance() override {
        if (next_ == sort_.index_.size()) {
            return false;
        }
        const char* at = sort_.buffer_.data() + sort_.index_[next_++];
        const FrameHeader header = headerAt(at);
        key_ = std::string_view(at + frameHeaderSize, header.key);
        value_ = std::string_view(at + frameHeaderSize + header.key, header.value);
        return true;
    }

private:
    const ExternalSort& sort_;
    std::size_t next_ = 0;
};

// A run read back `readSize` bytes at a time; a record larger than that is
// read alone, into a buffer of its own.
class ExternalSort::FileCursor final : public Cursor {
public:
    FileCursor(const ExternalSort& sort, Run run, std::size_t readSize)
        : sort_(sort), next_(run.offset), end_(run.offset + run.size), buffer_(readSize) {}

    platform::Result<bool> advance() override {
        begin_ += taken_;
        taken_ = 0;
        if (begin_ == filled_ && next_ == end_) {
            return false;
        }
        if (auto got = fill(frameHeaderSize); !got) {
            return got.failure();
        }
        const FrameHeader header = headerAt(buffer_.data() + begin_);
        if (header.size() <= buffer_.size()) {
            if (auto got = fill(header.size()); !got) {
                return got.failure();
            }
            const char* at = buffer_.data() + begin_ + frameHeaderSize;
            key_ = std::string_view(at, header.key);
            value_ = std::string_view(at + header.key, header.value);
            taken_ = header.size();
            return true;
        }
        // Larger than the buffer: what the buffer holds of it, then the rest.
        large_.assign(buffer_.data() + begin_ + frameHeaderSize,
                      filled_ - begin_ - frameHeaderSize);
        begin_ = filled_ = 0;
        const std::size_t rest = header.key + header.value - large_.size();
        if (next_ + rest > end_) {
            return platform::unexpected(fileErrorOf("read", sort_.directory_, EIO));
        }
        large_.resize(header.key + std::size_t{header.value});
        if (auto read = readAt(next_, large_.data() + large_.size() - rest, rest); !read) {
            return read.failure();
        }
        next_ += rest;
        key_ = std::string_view(large_).substr(0, header.key);
        value_ = std::string_view(large_).substr(header.key);
        return true;
    }

private:
    // At least `bytes` unread in the buffer, from begin_ on.
    platform::Result<> fill(std::size_t bytes) {
        if (filled_ - begin_ >= bytes) {
            return {};
        }
        std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
        filled_ -= begin_;
        begin_ = 0;
        const auto more = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_.size() - filled_, end_ - next_));
        if (filled_ + more < bytes) {
            // The run is shorter than what was written into it.
            return platform::unexpected(fileErrorOf("read", sort_.directory_, EIO));
        }
        if (auto read = readAt(next_, buffer_.data() + filled_, more); !read) {
            return read;
        }
        filled_ += more;
        next_ += more;
        return {};
    }

    platform::Result<> readAt(std::uint64_t offset, char* into, std::size_t size) const {
        while (size > 0) {
            const ssize_t n = ::pread(sort_.file_.get(), into, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return platform::unexpected(
                    fileErrorOf("read", sort_.directory_, n < 0 ? errno : EIO));
            }
            into += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return {};
    }

    const ExternalSort& sort_;
    std::uint64_t next_;  // the run's bytes not yet in the buffer
    std::uint64_t end_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // the unread bytes of the buffer
    std::size_t filled_ = 0;
    std::size_t taken_ = 0;  // the current record's bytes, from begin_
    std::string large_;
};

ExternalSort::ExternalSort(std::string directory, SortLimits limits)
    : directory_(std::move(directory)), limits_(limits) {}

ExternalSort::~ExternalSort() = default;

std::string_view ExternalSort::keyAt(std::uint64_t at) const {
    const FrameHeader header = headerAt(buffer_.data() + at);
    return {buffer_.data() + at + frameHeaderSize, header.key};
}

void ExternalSort::sortBuffer() {
    std::ranges::stable_sort(
        index_, [this](std::uint64_t a, std::uint64_t b) { return keyAt(a) < keyAt(b); });
}

platform::Result<> ExternalSort::openFile() {
    if (file_.valid()) {
        return {};
    }
    int fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string path = directory_ + "/tallowfen-history.XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(path.c_str());
        }
    }
    if (fd < 0) {
        return platform::unexpected(fileErrorOf("open", directory_, errno));
    }
    file_.reset(fd);
    return {};
}

// The records in memory, sorted, as the next run at the end of the file. On
// failure the file is cut back to where the run began and the records stay.
platform::Result<> ExternalSort::spill() {
    if (auto opened = openFile(); !opened) {
        return opened;
    }
    sortBuffer();
    const std::uint64_t start = written_;
    std::string piece;
    piece.reserve(writePiece);
    const auto writePieceOut = [this, &piece]() -> platform::Result<> {
        if (auto wrote =
                platform::posixFileSystem().writeAll(file_.get(), piece.data(), piece.size());
            !wrote) {
            return platform::unexpected(fileErrorOf("write", directory_, wrote.error()));
        }
        written_ += piece.size();
        piece.clear();
        return {};
    };
    platform::Result<> result;
    for (const std::uint64_t at : index_) {
        const FrameHeader header = headerAt(buffer_.data() + at);
        piece.append(buffer_.data() + at, header.size());
        if (piece.size() >= writePiece && !(result = writePieceOut())) {
            break;
        }
    }
    if (result && !piece.empty()) {
        result = writePieceOut();
    }
    if (!result) {
        // Where even that fails, the bytes past `written_` are never read:
        // the next run is written over them.
        [[maybe_unused]] const int cut = ::ftruncate(file_.get(), static_cast<off_t>(start));
        written_ = start;
        return result;
    }
    runs_.push_back({start, written_ - start});
    buffer_.clear();
    index_.clear();
    return {};
}

void ExternalSort::add(std::string_view key, std::string_view value) {
    const std::lock_guard guard(mutex_);
    addLocked(key, value);
}

void ExternalSort::add(std::span<const Record> records) {
    const std::lock_guard guard(mutex_);
    for (const Record& record : records) {
        addLocked(record.key, record.value);
    }
}

void ExternalSort::addLocked(std::string_view key, std::string_view value) {
    const std::size_t frame = frameHeaderSize + key.size() + value.size();
    const std::size_t bound = fileError_ ? limits_.memoryWithoutFile : limits_.memory;
    if (key.size() > std::numeric_limits<std::uint32_t>::max() ||
        value.size() > std::numeric_limits<std::uint32_t>::max() ||
        (fileError_ && buffer_.size() + frame > bound && !index_.empty())) {
        ++refused_;
        return;
    }
    index_.push_back(buffer_.size());
    appendFrame(key, value, buffer_);
    ++kept_;
    if (!fileError_ && buffer_.size() >= limits_.memory) {
        if (auto spilled = spill(); !spilled) {
            fileError_ = spilled.error();
        }
    }
}

platform::Result<> ExternalSort::visitInOrder(const Visit& visit) {
    const std::lock_guard guard(mutex_);
    if (runs_.empty()) {
        sortBuffer();
        MemoryCursor cursor(*this);
        for (;;) {
            auto more = cursor.advance();
            if (!*more) {
                break;
            }
            visit(cursor.key(), cursor.value());
        }
        return {};
    }
    // What is still in memory is merged from there: no need to write it.
    sortBuffer();
    std::vector<std::unique_ptr<Cursor>> cursors;
    const std::size_t readSize = std::clamp(limits_.memory / std::max<std::size_t>(runs_.size(), 1),
                                            smallestRead, std::max(limits_.readSize, smallestRead));
    for (const Run& run : runs_) {
        cursors.push_back(std::make_unique<FileCursor>(*this, run, readSize));
    }
    cursors.push_back(std::make_unique<MemoryCursor>(*this));

    // By key, then by cursor: runs are in the order their records were added.
    struct Head {
        std::string_view key;
        std::size_t cursor;
    };
    const auto after = [](const Head& a, const Head& b) {
        return a.key != b.key ? a.key > b.key : a.cursor > b.cursor;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
    const auto step = [&](std::size_t i) -> platform::Result<> {
        auto more = cursors[i]->advance();
        if (!more) {
            return more.failure();
        }
        if (*more) {
            heads.push({cursors[i]->key(), i});
        }
        return {};
    };
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        if (auto stepped = step(i); !stepped) {
            return stepped;
        }
    }
    while (!heads.empty()) {
        const std::size_t i = heads.top().cursor;
        heads.pop();
        visit(cursors[i]->key(), cursors[i]->value());
        if (auto stepped = step(i); !stepped) {
            return stepped;
        }
    }
    return {};
}

std::uint64_t ExternalSort::size() const {
    const std::lock_guard guard(mutex_);
    return kept_;
}

std::uint64_t ExternalSort::refused() const {
    const std::lock_guard guard(mutex_);
    return refused_;
}

std::optional<platform::Error> ExternalSort::fileError() const {
    const std::lock_guard guard(mutex_);
    return fileError_;
}

}  // namespace history
