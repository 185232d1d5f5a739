#pragma once
// How tallowfen-history asks the C library to manage its memory, set once at
// the start of the process: large blocks (a record, a snapshot, an entry's
// text) come straight from the system and go back to it as soon as they are
// freed, and the fleet's reader threads share one arena. Left to itself the
// C library raises its threshold for such blocks after each one it frees,
// keeps the next ones in an arena of the thread, and reserves 64 MiB of
// address space for each thread's arena: the readers would each hold on to
// what their largest reading needed, and a limit on the address space would
// go to reservations. Does nothing without the GNU C library.

namespace history {

void applyAllocatorSettings();

}  // namespace history
