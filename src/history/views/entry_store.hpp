#pragma once
// The fleet's entries, kept until they can be written in time order: each
// entry's finished text goes to an unnamed temporary file (in $TMPDIR, else
// /tmp; it has no name, so nothing is left behind however the tool ends),
// and only its time, source, place and length stay in memory: 32 bytes per
// entry, however long the texts. Entries come out by time, then by the
// number of their source (the fleet's devices in name order), then in the
// order they were added. Safe to add to from several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace history {

class EntryStore {
public:
    // The temporary file in `directory`.
    static platform::Result<EntryStore> open(const std::string& directory);

    platform::Result<> add(std::chrono::sys_seconds time, std::uint32_t source,
                           std::string_view text);

    // Hands every text on in time order, whole entries in pieces of about
    // 64 KiB.
    platform::Result<> writeOrdered(const std::function<void(std::string_view)>& write);

    [[nodiscard]] std::size_t size() const { return index_.size(); }

private:
    struct Place {
        std::int64_t time;
        std::uint64_t offset;
        std::uint32_t source;
        std::uint32_t length;
    };
    EntryStore(platform::UniqueFd fd, std::string directory)
        : fd_(std::move(fd)), directory_(std::move(directory)) {}
    platform::Result<> flush();

    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
    platform::UniqueFd fd_;
    std::string directory_;  // for error texts
    std::vector<Place> index_;
    std::string pending_;  // texts not yet written to the file
    std::uint64_t written_ = 0;
};

// $TMPDIR when set to an absolute path, else /tmp.
std::string temporaryDirectory();

}  // namespace history
