#pragma once
// What --summary (and the views built on it) say of one device, kept as
// counts only, never its entries:
//   lastRecord      the time of the last record written (in the log's order)
//   lastStart       the last start of the service
//   lastHeard       when the collector last heard from it (last_heard.hpp)
//   usbDevices      devices attached at its last USB tree, buses not counted
// and, of the entries whose own time lies within --since/--until:
//   usbAdded, usbRemoved  devices (a device whose interfaces changed is one
//                         of each; baselines count for neither)
//   kernelNew       kernel lines new against the list before, and the lines
//                   of a list after a reboot (ring buffer started again)
//   probeFailures   failed runs of the USB probe
// A device is silent when it was last heard more than `silentAfter` before
// now: two heartbeats missed, and a margin. Without a last-heard time, or
// with one later than now by more than the margin (a clock that was wrong
// when the line was written), nothing is said either way.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "history/model/entry.hpp"
#include "history/model/time_filter.hpp"
#include "history/records/sequence_filter.hpp"

namespace history {

// The devices' heartbeat comes every `heartbeatPause`; silent after two
// missed and some margin.
inline constexpr std::chrono::seconds heartbeatPause{900};
inline constexpr std::chrono::seconds silentMargin{300};
inline constexpr std::chrono::seconds silentAfter = 2 * heartbeatPause + silentMargin;

struct SummaryRow {
    std::string device;
    // Each time with the text it was written as: the record's stamp with the
    // device's offset, the collector's line with its own.
    std::optional<std::chrono::sys_seconds> lastRecord;
    std::string lastRecordStamp;
    std::optional<std::chrono::sys_seconds> lastStart;
    std::string lastStartStamp;
    std::optional<std::chrono::sys_seconds> lastHeard;
    std::string lastHeardStamp;
    std::optional<std::size_t> usbDevices;  // none: no USB tree seen
    std::size_t usbAdded = 0;
    std::size_t usbRemoved = 0;
    std::size_t kernelNew = 0;
    std::size_t probeFailures = 0;
    std::optional<bool> silent;  // none: cannot tell
    // Of a collector's copy: what it did not store whole (sequence_filter.hpp).
    std::optional<SequenceCounts> sequence;
};

// Takes a device's entries one by one, as the timeline makes them.
class SummaryCounter {
public:
    SummaryCounter(std::string device, TimeFilter window) : window_(window) {
        row_.device = std::move(device);
    }
    void add(const Entry& entry);
    SummaryRow& row() { return row_; }

private:
    TimeFilter window_;
    SummaryRow row_;
};

struct Silence {
    std::optional<bool> silent;
    std::optional<std::string> note;  // why it cannot be told, where that is worth saying
};

// Whether a device last heard at `lastHeard` is silent at `now`.
Silence silenceAt(std::optional<std::chrono::sys_seconds> lastHeard, std::chrono::sys_seconds now);

}  // namespace history
