#pragma once
// The history for log pipelines: one JSON object per entry, one per line.
//   {"time":"2024-03-05T14:22:10+01:00","utc":"2024-03-05T13:22:10Z","kind":"usb-change",
//    "across_restart":false,
//    "removed":[],"added":[{"path":"1-2","dev":3,"speed":"480M","interfaces":[
//              {"if":0,"class":"Mass Storage","driver":"usb-storage"}]}],
//    "buses_removed":[],"buses_added":[]}
// Kinds: restart, usb-baseline (devices, buses), usb-change (across_restart,
// removed, added, buses_removed, buses_added), usb-probe-failed (count,
// last), kernel-baseline (lines),
// kernel-change (across_restart, added, repeated, gone), note (note).
// "repeated" holds the new lines whose message an earlier entry of the
// device already showed (repeat_folder.hpp), one object per message, taken
// out of "added": {"message" (the line without its stamp), "count" (the
// entries so far that had it new, this one included), "first_seen" (the
// first of them, UTC), "lines" (of this entry's new lines)}. "time" is the
// record's time as it wrote it, "utc" the same instant in UTC. Baselines say
// what they follow: "after" is "log-start", "first-start" (a start-up record
// that is the log's first), "restart" or "reboot" (a kernel list that shares
// no line with the last one). "across_restart" is true for a
// change found between the last snapshot before a start of the service and
// the first after it: it happened while the service was not running.
// "clock_went_back" (seconds), last, is there only when the device's clock
// went back: the record's time lies that far before the latest time its log
// had already shown.
// A USB device is one element, its interfaces within it; a root hub is its
// bus ({"path":"usb1","driver":...,"speed":...}), never a device. A device
// line that was not understood keeps its text as "line", without "dev".
// Strings are valid UTF-8 JSON whatever the log holds: control bytes, C1 and
// bidirectional controls are escaped as \uHHHH, and each byte outside
// well-formed UTF-8 becomes U+FFFD (display_text.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "history/model/entry.hpp"

namespace history {

// The fleet's timeline adds "device" after "utc".
void writeJson(const Entry& entry, std::string& out,
               std::optional<std::string_view> device = std::nullopt);

// `,"name":` and USB devices as the timeline lists them, buses left out.
void appendUsbDeviceField(std::string_view name, const std::vector<UsbDevice>& devices,
                          std::string& out);

// `bytes` as a JSON string, quotes included.
void appendJsonString(std::string_view bytes, std::string& out);

}  // namespace history
