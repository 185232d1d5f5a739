#pragma once
// Memory among the fleet's readers. A device's reading holds its last USB
// tree and kernel list and the record being read; for ordinary devices that
// is little, but a log may hold records and snapshots up to the largest the
// service writes, tens of megabytes once compared. Of the readers that work
// at once, only one may go past a small reading's size at a time: the first
// time a reading needs more (a record past `smallRecordBytes`, a snapshot of
// more than `smallSnapshotLines` lines) it waits for the one large share,
// and keeps it until the device is read. A reading that waits holds no more
// than a small one; the one that holds the share waits for nothing, so the
// readers cannot block each other for ever. A large reading hands the memory
// it freed back to the system before it gives the share up.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace history {

inline constexpr std::size_t smallRecordBytes = 256 * 1024;
inline constexpr std::size_t smallSnapshotLines = 2048;

// The large share, one for all readers.
class SharedReadBudget {
public:
    void acquire();
    void release();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool taken_ = false;
};

// One device's reading: asks for the large share when it first needs it and
// gives it back when it ends. Without a shared budget (one device alone) it
// never waits.
class ReadBudget {
public:
    explicit ReadBudget(SharedReadBudget* shared) : shared_(shared) {}
    ~ReadBudget();
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    // Returns once the reading may hold more than a small one.
    void needLarge();

private:
    SharedReadBudget* shared_;
    bool held_ = false;
};

}  // namespace history
