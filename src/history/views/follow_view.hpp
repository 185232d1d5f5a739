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
// record written in pieces is not taken for whole while it grows).
//
// Exit status: 0 once stopped; 1 when the fleet's root cannot be read, or
// there is no way to wait.

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int followTimeline(const Options& options, ToolIo& io);

}  // namespace history
