#pragma once
// A record known again by its bytes. Where a device's log is read anew to
// go on from the last record already shown (a device followed again after
// its state was let go), neither a file's name nor a place in it lasts:
// log.log becomes a backup, a backup is compressed into a new file, old
// backups go. The record itself does: its mark is a hash of its level,
// stamp, size and first and last bytes, the same wherever it is read from.
// Two records with the same mark are, in practice, the same record: the
// service writes a snapshot only when it changed, with a new stamp.

#include <cstdint>

#include "history/records/record_splitter.hpp"

namespace history {

using RecordMark = std::uint64_t;

RecordMark markOf(const SplitRecord& record);

}  // namespace history
