#pragma once
// Records (a key and a value, both bytes) handed back in the order of their
// keys, however many there are. They are kept in memory up to a budget; past
// it they are sorted and written out as one run to a temporary file without a
// name (in `directory`; opened only when first needed, and gone however the
// tool ends), and reading merges the runs, a piece of each at a time. Keys
// compare as bytes (a shorter key first where one is the start of the
// other); records with equal keys come back in the order they were added.
// Safe to add to from several threads.
//
// Where the temporary file cannot be made or written (no such directory, a
// full disk), what has not been written stays in memory, up to a second,
// larger bound; records past that are refused and counted. What was kept is
// still handed back, in order, and the file's error is reported beside it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace history {

// The runs are merged all at once, each read `readSize` bytes at a time, or
// less where there are so many runs that their reads would take more than
// `memory` (never less than 4 KiB: a run holds `memory` bytes, so that is
// some two thousand runs, gigabytes of records).
struct SortLimits {
    std::size_t memory = std::size_t{8} << 20;              // kept before a run is written
    std::size_t memoryWithoutFile = std::size_t{32} << 20;  // kept when no run can be
    std::size_t readSize = std::size_t{64} << 10;
};

class ExternalSort {
public:
    using Visit = std::function<void(std::string_view key, std::string_view value)>;

    explicit ExternalSort(std::string directory, SortLimits limits = {});
    ExternalSort(const ExternalSort&) = delete;
    ExternalSort& operator=(const ExternalSort&) = delete;
    ~ExternalSort();

    void add(std::string_view key, std::string_view value);

    // Several records at once, in order, as if added one by one: one lock
    // for all of them.
    struct Record {
        std::string_view key;
        std::string_view value;
    };
    void add(std::span<const Record> records);

    // Hands every record kept on in key order, once; nothing may be added
    // after. Fails when the temporary file cannot be read back.
    platform::Result<> visitInOrder(const Visit& visit);

    [[nodiscard]] std::uint64_t size() const;     // records kept
    [[nodiscard]] std::uint64_t refused() const;  // records not kept (see above)
    // Why the temporary file could not be used, when it could not.
    [[nodiscard]] std::optional<platform::Error> fileError() const;

private:
    struct Run {
        std::uint64_t offset;
        std::uint64_t size;
    };
    class Cursor;
    class FileCursor;
    class MemoryCursor;

    void addLocked(std::string_view key, std::string_view value);
    platform::Result<> openFile();
    platform::Result<> spill();
    void sortBuffer();
    [[nodiscard]] std::string_view keyAt(std::uint64_t at) const;

    std::string directory_;
    SortLimits limits_;
    mutable std::mutex mutex_;
    std::string buffer_;                // records not yet in a run, framed
    std::vector<std::uint64_t> index_;  // where each starts in buffer_
    std::vector<Run> runs_;
    platform::UniqueFd file_;
    std::uint64_t written_ = 0;
    std::optional<platform::Error> fileError_;
    std::uint64_t kept_ = 0;
    std::uint64_t refused_ = 0;
};

// $TMPDIR when set to an absolute path, else /tmp.
std::string temporaryDirectory();

}  // namespace history
