#pragma once
// tallowfen-history --summary: one row per device (the one log directory, or
// each device of a --fleet), in name order, written as each device is read
// (summary_counter.hpp says what a row holds). Times are UTC
// ("2026-03-04T09:15:00Z"); a time that is not known is left out of JSON
// and shown as "-".
//
// Text: a table with a header line, its columns as wide as their headers
// (the device column as the widest name, the times as a time), so that
// rows can go out before the next device is read.
// JSON: one object a row, one a line:
//   {"kind":"summary","device":"dev-a","last_record":"...","last_start":"...",
//    "last_heard":"...","usb_devices":3,"usb_added":3,"usb_removed":0,
//    "kernel_new":1,"probe_failures":0,"silent":false}
//
// Exit status as the timeline's: 0 when everything was read, 1 otherwise.

#include <string>

#include "history/model/summary_counter.hpp"
#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int showSummary(const Options& options, ToolIo& io);

void writeSummaryJson(const SummaryRow& row, std::string& out);

}  // namespace history
