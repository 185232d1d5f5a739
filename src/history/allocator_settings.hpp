#pragma once
// How tallowfen-history asks the C library to manage its memory, set once at
// the start of the process: large blocks (a record, a snapshot, an entry's
// text) come straight from the system and go back to it as soon as they are
// freed, and there are no more arenas than the fleet has reader threads (an
// arena for each, the calling thread's the main one). Left to itself the C
// library raises its threshold for such blocks after each one it frees, so a
// reader's arena would hold on to what its largest reading needed; with the
// threshold fixed an arena holds only small blocks, which a large reading
// gives back when it ends (read_budget.hpp). Each arena but the main one
// reserves 64 MiB of address space: under a limit on the address space the
// readers share the main arena. Does nothing without the GNU C library.

namespace history {

void applyAllocatorSettings();

}  // namespace history
