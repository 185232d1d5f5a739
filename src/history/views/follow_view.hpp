#pragma once
// tallowfen-history -f: the timeline's last entries (-n, 10 by default, as
// the timeline view shows them), then each new entry as its record arrives,
// until the tool is told to stop (ToolIo's `wait` says when: SIGINT or
// SIGTERM, or standard output gone). One device's log directory, or a
// fleet's root with the device directories that appear in it, followed as
// fleet_follower.hpp says; a fleet's entries name their device, and come in
// the order they are read, device after device. The filters and --since
// apply as to the timeline.
//
// Between looks the tool waits a second, or a tenth of one while records
// are coming: a record shows once its log has not grown for one look (a
// record written in pieces is not taken for whole while it grows). A look
// at a large fleet is followed by a pause ten times as long as it took.
// Logs are looked at, not watched (no inotify): it works alike on every file
// system, a collector's network mounts included, and needs no watch for each
// device; measured, an entry shows some 0.6 s after its record is written
// (at most 1.1 s), and a look at 1,000 quiet devices costs about 10 ms.
//
// Exit status: 0 once stopped; 1 when the fleet's root cannot be read, or
// there is no way to wait.

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int followTimeline(const Options& options, ToolIo& io);

}  // namespace history
