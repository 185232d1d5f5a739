#pragma once
// The history for people: one entry per change, its record's time first (in
// the output's one zone: the reader's, or UTC),
//   2024-03-05T14:22:10+01:00  usb      1 device added (1 interface)
//     + 1-2    Dev 3, 480M: If 0 Class=Mass Storage, Driver=usb-storage
// A USB device is one line with all its interfaces; a bus (root hub) is
// counted apart from the devices and shown as lsusb printed it. "+" for
// devices added and lines new, "-" for devices removed, "=" for what a
// baseline holds. A kernel message that came back (repeat_folder.hpp) is one
// line, after the lines new in full:
//   + again, 3 lines (12th time since 2026-03-04T09:00:00Z): hwmon hwmon1: ...
// With `colour` the labels and the marks are coloured with SGR
// sequences. Bytes of the log that could upset a terminal, hide or reorder
// text are shown escaped (display_text.hpp).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "history/model/entry.hpp"
#include "history/views/device_column.hpp"
#include "history/views/time_text.hpp"

namespace history {

// How an entry is written: with colours or without, its times in the
// output's one zone (time_text.hpp), and, in a fleet's timeline, the column
// that names its device after the time (device_column.hpp).
struct TextStyle {
    bool colour = false;
    const TimeText& times;
    const DeviceColumn* column = nullptr;
};

void writeText(const Entry& entry, const TextStyle& style, std::string& out,
               std::string_view device = {});

}  // namespace history
