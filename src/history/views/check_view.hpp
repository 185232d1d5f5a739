#pragma once
// tallowfen-history --check: the devices' state for a monitoring system that
// runs plugins (a scheduler that reads the first line of standard output and
// the exit status). Standard output holds exactly one status line, then, when
// some device needs attention, up to 50 lines naming each such device and
// why; nothing goes to standard error.
//
//   WARNING - 120 devices: 2 silent (dev-a, dev-b) | silent=2;0;;0;120 ...
//
// The line begins with the state, OK, WARNING, CRITICAL or UNKNOWN, and the
// exit status says it too: 0, 1, 2, 3. What is counted, each a number of
// devices, compared with its --warning-* and --critical-* thresholds
// (threshold_range.hpp), the worse state winning:
//   silent         silent now (summary_counter.hpp)
//   probe_failing  with USB probe failures within the window
//   kernel         with new kernel lines within the window, those matching
//                  -g/--grep where given
// The window is --since/--until, the hour before --until (or now) without
// --since. Unless set otherwise, one silent device or one whose USB probe
// failed is a WARNING, and so is one with a kernel message matching -g; new
// kernel lines are otherwise only counted. A device not read whole, or a problem of the root
// itself (a link, a --device not there), is UNKNOWN unless something else
// is already a WARNING or CRITICAL; so is a root that cannot be read or holds
// no device, and a command line that cannot be read (check_view's own line).
// After "|" the performance data, label=value;warn;crit;min;max:
//   silent, probe_failing, kernel, unreadable (each 0 to the devices read),
//   devices.
// At most five names follow each count, then "and N more"; names are shown as
// text (display_text.hpp), a "|" within one as \x7c, so that nothing in a name
// can end the text or begin the performance data early.

#include <string_view>

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int showCheck(const Options& options, ToolIo& io);

// A command line that cannot be read, said as --check says everything: an
// UNKNOWN status line on standard output, exit status 3.
int refuseCheckCommandLine(std::string_view why, ToolIo& io);

}  // namespace history
