#pragma once
// tallowfen-history --summary: one row per device (the one log directory, or
// each device of a --fleet), in name order, written as each device is read
// (summary_counter.hpp says what a row holds).
//
// Text: a table with a header line, its columns as wide as their headers
// (the device column as the widest name, device_column.hpp; the times as a
// time, in the output's one zone, time_text.hpp), so that rows can go out
// before the next device is read; "-" for what is not known.
// JSON: one object a row, one a line, a time as it was written and in UTC,
// what is not known left out:
//   {"kind":"summary","device":"dev-a","last_record":"...+01:00",
//    "last_record_utc":"...Z","last_start":"...","last_start_utc":"...",
//    "last_heard":"...","last_heard_utc":"...","usb_device_count":3,
//    "usb_added_count":3,"usb_removed_count":0,"kernel_new_count":1,
//    "probe_failure_count":0,"silent":false}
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
