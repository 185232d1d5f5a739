#pragma once
// tallowfen-history --warnings: the kernel's warnings as a table, one row per
// message (warning_table.hpp), instead of the timeline.
//
// Text: when the message was first and last new (in the output's one zone,
// time_text.hpp), in how many snapshots, then the message; of a fleet, also
// on how many devices, and a second line with the device it came on first
// and the first devices by name ("... and 420 more").
// JSON: one object a row, each time as it was written and in UTC; of a
// fleet, with every device:
//   {"kind":"warning","message":"...","first_seen":"...","first_seen_utc":"...",
//    "last_seen":"...","last_seen_utc":"...","snapshot_count":3,"device_count":2,
//    "first_device":"dev-a","devices":["dev-a","dev-b"]}
//
// --grep counts only the lines whose message it finds, so the rows are the
// messages it finds; -n and -r pick and turn round rows as they do entries
// (-n N: the N first seen last).
//
// Exit status as the timeline's.

#include <string>

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int showWarnings(const Options& options, ToolIo& io);

}  // namespace history
