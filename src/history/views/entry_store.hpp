#pragma once
// The fleet's entries, kept until they can be written in time order: each
// entry's finished text goes to an unnamed temporary file (in $TMPDIR, else
// /tmp; it has no name, so nothing is left behind however the tool ends).
// Entries come out by time, then by the number of their source (the fleet's
// devices in name order), then in the order they were added.
//
// A source's entries are its device's history, in its log's order and so in
// time order: they are kept as one run in the file (written in pieces of
// 64 KiB, the waiting texts of all sources in one write), and written out by
// merging the runs, each read a piece at a time. Many runs are first merged
// in groups of consecutive sources into longer runs, at the end of the file,
// until at most `fanIn` are left: reading them all at once would take a read
// for nearly every entry. Memory holds a few dozen bytes per source, at most
// about a megabyte of texts not yet written, `fanIn` pieces being read, and
// the one large entry being copied, however many entries there are. A source's entry whose time is
// earlier than the one added before it is placed right after that one: a source's entries never
// change their order. Safe to add to from several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace history {

class EntryStore {
public:
    static constexpr std::size_t defaultFanIn = 512;
    static constexpr std::size_t defaultReadSize = 8192;

    // The temporary file in `directory`. At most `fanIn` runs are merged at
    // once, each read `readSize` bytes at a time (an entry larger than that
    // alone).
    static platform::Result<EntryStore> open(const std::string& directory,
                                             std::size_t fanIn = defaultFanIn,
                                             std::size_t readSize = defaultReadSize);

    platform::Result<> add(std::chrono::sys_seconds time, std::uint32_t source,
                           std::string_view text);

    // Hands every text on in time order, whole entries in pieces of about
    // 64 KiB (an entry larger than that alone).
    platform::Result<> writeOrdered(const std::function<void(std::string_view)>& write);

    [[nodiscard]] std::size_t size() const;

private:
    // A stretch of the file that holds some of a source's entries, each as
    // its time (8 bytes), its length (4 bytes) and its text.
    struct Chunk {
        std::uint64_t offset;
        std::uint64_t size;
    };
    struct Source {
        std::string pending;  // entries not yet in the file
        std::vector<Chunk> chunks;
        std::int64_t lastTime = INT64_MIN;
    };
    class RunReader;
    // Takes each entry of a merge: its time and text.
    using Emit = std::function<platform::Result<>(std::int64_t, std::string_view)>;

    EntryStore(platform::UniqueFd fd, std::string directory, std::size_t fanIn,
               std::size_t readSize)
        : fd_(std::move(fd)),
          directory_(std::move(directory)),
          fanIn_(fanIn),
          readSize_(readSize) {}
    platform::Result<> writeChunk(Source& source, std::string_view bytes);
    platform::Result<> flush(Source& source);
    platform::Result<> flushAll();
    platform::Result<> readAt(std::uint64_t offset, std::size_t size, char* into) const;
    static platform::Result<> mergeRuns(std::span<RunReader> readers, const Emit& emit);

    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    platform::UniqueFd fd_;
    std::string directory_;  // for error texts
    std::size_t fanIn_;
    std::size_t readSize_;
    std::vector<Source> sources_;
    std::size_t pendingBytes_ = 0;  // over all sources
    std::uint64_t written_ = 0;
    std::size_t count_ = 0;
};

// $TMPDIR when set to an absolute path, else /tmp.
std::string temporaryDirectory();

}  // namespace history
