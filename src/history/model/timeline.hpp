#pragma once
// Turns the records of the log, in the order they were written, into entries,
// handed on one by one as each record is read: a restart for each start-up
// record; for the USB tree the lines added and removed against the tree
// before; for the kernel list the lines that are new; USB probe failures.
//
// A start of the service does not forget what came before it: the first tree
// after a start is compared with the last tree before it (ignoring device
// numbers, which a reboot hands out anew), and the first kernel list with the
// last one, so what changed while the service was not running shows, marked
// so, and a restart with nothing changed shows as the restart alone. A kernel
// list that shares no line with the last one (the ring buffer started again,
// as after a reboot) is a fresh baseline. At the start of the log, and after a
// start with nothing earlier in the log, the first snapshot of each probe is a
// baseline: after the first start when that start is the log's first record.
// Trees or lists with nothing changed give no entry.
//
// A failed USB probe leaves the last tree in place, so the tree that follows
// is compared with the one before the failure. Where a record cannot be placed
// (an empty output that either probe could have given, an unknown record, one
// cut short, torn or larger than the service writes, one far larger than any
// probe prints), a note says so and the state stays as it was.
//
// Each entry carries how far its record's time lies before the latest time
// the log had shown before it (the device's clock went back); every record
// counts for that, whether it gives an entry or not. A USB probe failure says
// whether it follows another with no USB tree, start or unplaced record
// between.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "history/model/entry.hpp"
#include "history/records/record_splitter.hpp"

namespace history {

class UsbTreeCache;

using EntrySink = std::function<void(Entry&&)>;

// A USB tree as a record holds it, whether or not it gives an entry: the
// record's stamp and time, and the tree's devices and buses with their own
// device numbers (the numbers a reboot hands out anew, which a timeline
// entry does not show where nothing else changed). A USB probe that found
// no bus gives an empty tree. Shared with the timeline: no copy is made.
struct UsbTreeSeen {
    std::string_view stamp;
    std::chrono::sys_seconds time;
    std::shared_ptr<const std::vector<UsbDevice>> devices;
};
using UsbTreeSink = std::function<void(const UsbTreeSeen&)>;

// A snapshot of more lines than this is not compared: no probe prints that
// many, and comparing it would cost memory in proportion.
inline constexpr std::size_t maxSnapshotLines = 100000;
// Nor is a USB tree past either of these: lsusb -t prints a line for each
// root hub and each interface of a device, a bus holds at most 127 devices,
// and a line is under two hundred bytes. A tree costs more memory a line than
// a kernel list.
inline constexpr std::size_t maxUsbTreeLines = 10000;
inline constexpr std::size_t maxUsbTreeBytes = 1048576;

class Timeline {
public:
    // `largeSnapshot`, when given, is called before a snapshot of more than
    // `smallSnapshotLines` lines is built (read_budget.hpp); `seenTrees`,
    // when given, with every USB tree recorded, before the entry it gives;
    // `trees`, when given, is the reading thread's cache of USB trees
    // (usb_tree_cache.hpp).
    explicit Timeline(EntrySink sink, std::function<void()> largeSnapshot = {},
                      UsbTreeSink seenTrees = {}, UsbTreeCache* trees = nullptr);
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Takes the record, so that its bytes can go once the snapshot is read.
    void add(SplitRecord&& record);

    // The memory the last USB tree and kernel list hold, about: what a
    // timeline kept for a device that is followed costs.
    [[nodiscard]] std::size_t heldBytes() const;

private:
    class Builder;
    std::unique_ptr<Builder> builder_;
};

}  // namespace history
