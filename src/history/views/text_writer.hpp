#pragma once
// The history for people: one entry per change, its record's time first,
//   2024-03-05T14:22:10+01:00  usb      1 device added (1 interface)
//     + 1-2    Dev 3, 480M: If 0 Class=Mass Storage, Driver=usb-storage
// A USB device is one line with all its interfaces; a bus (root hub) is
// counted apart from the devices and shown as lsusb printed it. "+" for
// devices added and lines new, "-" for devices removed, "=" for what a
// baseline holds. A kernel message that came back (repeat_folder.hpp) is one
// line, after the lines new in full:
//   + again, 3 lines (12th time since 2026-03-04T09:00:00Z): hwmon hwmon1: ...
// With `colour` the labels and the marks are coloured with SGR
// sequences. Bytes of the log that could upset a terminal or reorder a line
// (control bytes, bytes outside well-formed UTF-8, C1 and bidirectional
// controls) are shown escaped (display_text.hpp).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "history/model/entry.hpp"

namespace history {

// The fleet's timeline names each entry's device in a column after the time,
// filled with spaces to `width` display columns (the widest name shown, at
// most maxDeviceColumn). A name wider than the column, once escaped, is cut
// with "…", so that one long name does not push every line aside.
inline constexpr std::size_t maxDeviceColumn = 20;

struct DeviceColumn {
    std::string_view name;
    std::size_t width = 0;
};

// The width of the column for names as they come, escaped.
std::size_t deviceColumnWidth(std::size_t widestName);

// With `utc` every time shown is in UTC ("2024-03-05T13:22:10Z"); without,
// as its record wrote it.
void writeText(const Entry& entry, bool colour, std::string& out,
               std::optional<DeviceColumn> device = std::nullopt, bool utc = false);

}  // namespace history
