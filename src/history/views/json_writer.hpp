#pragma once
// The history for log pipelines: one JSON object per entry, one per line.
//   {"time":"2024-03-05T14:22:10+01:00","utc":"2024-03-05T13:22:10Z","kind":"usb-change",
//    "across_restart":false,
//    "usb_removed":[],"usb_added":[{"path":"1-2","dev":3,"speed":"480M","interfaces":[
//              {"if":0,"class":"Mass Storage","driver":"usb-storage"}]}],
//    "buses_removed":[],"buses_added":[]}
// Kinds: restart, usb-baseline (after, usb_devices, buses), usb-change
// (across_restart, usb_removed, usb_added, buses_removed, buses_added),
// usb-probe-failed (failure_count, last, last_utc), kernel-baseline (after,
// lines), kernel-change (across_restart, lines_added, repeated,
// lines_gone_count), note (note).
// A name means one thing, with one type, in every kind and every view:
//   "usb_devices", "usb_added", "usb_removed"  USB devices, each an object
//   "buses", "buses_added", "buses_removed"     root hubs, each an object
//   "lines", "lines_added"                      kernel lines, each a string
//   "..._count"                                 a number of what it names
//   "time" and any other time "X"               as the record (or the line)
//                                               wrote it, with its offset;
//   "utc", "X_utc"                              the same instant in UTC
//   "device"                                    the fleet's device, by name
// "repeated" holds the new lines whose message an earlier entry of the
// device already showed (repeat_folder.hpp), one object per message, taken
// out of "lines_added": {"message" (the line without its stamp),
// "entry_count" (the entries so far that had it new, this one included),
// "first_seen" and "first_seen_utc" (the first of them), "line_count" (of
// this entry's new lines)}. Baselines say what they follow: "after" is
// "log-start", "first-start" (a start-up record that is the log's first),
// "restart" or "reboot" (a kernel list that shares no line with the last
// one). "across_restart" is true for a change found between the last
// snapshot before a start of the service and the first after it: it
// happened while the service was not running. "before_filter_count" is
// there only in an entry that --class, --driver or --grep narrowed: how many
// devices (of a USB entry, buses aside) or lines (of a kernel baseline, or
// new lines of a kernel change, repeats counted) it had before; what is left
// is in its arrays. "clock_went_back" (seconds),
// last, is there only when the device's clock went back: the record's time
// lies that far before the latest time its log had already shown.
// A USB device is one element, its interfaces within it; a root hub is its
// bus ({"path":"usb1","driver":...,"speed":...}), never a device. A device
// line that was not understood keeps its text as "line", without "dev".
// Every value from outside is a JSON string of valid UTF-8 that reads back
// as the exact bytes (controls and the characters that hide or reorder text
// escaped as \uHHHH), or, where the bytes are not well-formed UTF-8, the
// array of their values (display_text.hpp).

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

// `bytes` as a JSON value: a string, quotes included, or the array of its
// bytes where they are not well-formed UTF-8 (display_text.hpp).
void appendJsonString(std::string_view bytes, std::string& out);

}  // namespace history
