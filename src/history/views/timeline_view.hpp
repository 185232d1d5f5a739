#pragma once
// The timeline, the tool's main view: each device's entries as
// shown_entries.hpp selects them (the --since/--until window, probe failures
// in a row as one entry, repeats folded, the filters), as text or JSON. One
// device's entries go out as they are read, in the order of its log. A
// fleet's are written in time order, each naming its device (a device's own
// order kept where times tie, then the devices' name order): their finished
// texts wait in an external sort (external_sort.hpp), so memory stays
// bounded whatever the logs hold. So do one device's under -n or -r: with
// -n N the last N of the entries in that order are written (counted first,
// then the rest skipped), with -n +N the first N, and -r writes them newest
// first (the keys turned round). Where the temporary file cannot be used,
// what could be kept is still written, and the rest is told.
//
// Exit status: 0 when everything was read and shown, 1 when the root, a
// device directory or a file in it could not be read (whole), a --device is
// not there, or entries could not be shown.

#include <functional>

#include "history/model/fleet_reader.hpp"
#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

// Told of each device once it is read, with its report, in name order (the
// follow view takes where each device's reading ended from it).
using DevicesRead = std::function<void(const DeviceId&, const DeviceReport&)>;

int showTimeline(const Options& options, ToolIo& io, const DevicesRead& read = {});

}  // namespace history
