#pragma once
// tallowfen-history --fleet: the history of every device directory under a
// collector's root (or of those --device names), read one device at a time
// with the same rules as one device's log directory, written as one timeline
// in time order, each entry naming its device. A device directory that
// cannot be read, or not whole, is reported and the others are read all the
// same. Up to four devices are read at once (as many as there are cores);
// of those, only one at a time holds a large reading (read_budget.hpp), and
// the entries' texts wait in a temporary file (entry_store.hpp), so memory
// stays bounded whatever the devices' logs hold. The output and the messages
// are the same whatever the number of readers.
//
// Exit status: 0 when everything was read, 1 when the root, a device
// directory or a file in it could not be read (whole), or a --device is not
// there.

#include "history/history_tool.hpp"
#include "history/options.hpp"

namespace history {

int runFleetHistory(const Options& options, ToolIo& io);

// How many devices are read at once: the machine's cores, up to four.
unsigned readerCount(std::size_t devices);

}  // namespace history
