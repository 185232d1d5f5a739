#pragma once
// The timeline, the tool's main view: each device's entries whose own time
// lies within --since/--until, USB probe failures in a row as one entry,
// kernel messages that came back folded (repeat_folder.hpp), as text or
// JSON. One device's entries go out as they are read, in the order of its
// log. A fleet's are written in time order, each naming its device (a
// device's own order kept where times tie, then the devices' name order):
// their finished texts wait in an external sort (external_sort.hpp), so
// memory stays bounded whatever the logs hold. Where the temporary file
// cannot be used, what could be kept is still written, and the rest is told.
//
// Exit status: 0 when everything was read and shown, 1 when the root, a
// device directory or a file in it could not be read (whole), a --device is
// not there, or entries could not be shown.

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int showTimeline(const Options& options, ToolIo& io);

}  // namespace history
