#pragma once
// tallowfen-history --summary: one row per device (the one log directory, or
// each device of a --fleet), sorted by name, instead of the timeline:
//   last_record     the latest time a record of its log was written at
//   last_start      the latest start of the service
//   last_heard      when the collector last heard from it (last_heard.hpp)
//   usb_devices     devices attached at its last USB tree, buses not counted
// and, within --since/--until, what its timeline holds:
//   usb_added, usb_removed  devices (a device whose interfaces changed is
//                           one of each; baselines count for neither)
//   kernel_new      kernel lines new against the list before, and the lines
//                   of a list after a reboot (ring buffer started again)
//   probe_failures  failed runs of the USB probe
// For a collector's copy of a device's log (place lines after its records,
// sequence_filter.hpp), what did not reach the collector whole:
//   missing_bytes, missing_places  bytes of the device's log never stored
//   cut_records     records cut short when stored (a full disk), not shown
//   copies_dropped  records stored twice (sent again), shown once
//   late_records    records stored after later ones, shown where stored
// (JSON: only for such a log; the table: columns MISSING and CUT once a row
// has them, "-" in the other rows).
// A device is silent when it was last heard more than `silentAfter` before
// now: two heartbeats missed, and a margin. Without a last-heard time
// nothing is said either way (no "silent" in JSON, "-" in the table). Times
// are UTC ("2026-03-04T09:15:00Z"); a time that is not known is left out
// of JSON and shown as "-".
//
// JSON: one object a row, one a line:
//   {"kind":"summary","device":"dev-a","last_record":"...","last_start":"...",
//    "last_heard":"...","usb_devices":3,"usb_added":3,"usb_removed":0,
//    "kernel_new":1,"probe_failures":0,"silent":false}
// Each device's reading keeps counts only, never its entries.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "history/history_tool.hpp"
#include "history/model/entry.hpp"
#include "history/model/time_filter.hpp"
#include "history/options.hpp"
#include "history/records/sequence_filter.hpp"

namespace history {

// The devices' heartbeat comes every `heartbeatPause`; silent after two
// missed and some margin.
inline constexpr std::chrono::seconds heartbeatPause{900};
inline constexpr std::chrono::seconds silentMargin{300};
inline constexpr std::chrono::seconds silentAfter = 2 * heartbeatPause + silentMargin;

struct SummaryRow {
    std::string device;
    std::optional<std::chrono::sys_seconds> lastRecord;
    std::optional<std::chrono::sys_seconds> lastStart;
    std::optional<std::chrono::sys_seconds> lastHeard;
    std::optional<std::size_t> usbDevices;  // none: no USB tree seen
    std::size_t usbAdded = 0;
    std::size_t usbRemoved = 0;
    std::size_t kernelNew = 0;
    std::size_t probeFailures = 0;
    std::optional<bool> silent;              // none: never heard
    std::optional<SequenceCounts> sequence;  // none: not a collector's copy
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

// Whether a device last heard at `lastHeard` is silent at `now`.
std::optional<bool> silentAt(std::optional<std::chrono::sys_seconds> lastHeard,
                             std::chrono::sys_seconds now);

void writeSummaryJson(const SummaryRow& row, std::string& out);
// A table with a header line, columns filled with spaces.
void writeSummaryText(const std::vector<SummaryRow>& rows, std::string& out);

// Exit status as the timeline's: 0 when everything was read, 1 otherwise.
int runSummary(const Options& options, ToolIo& io);

}  // namespace history
