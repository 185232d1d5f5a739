#pragma once
// The line a collector writes after each record it stores
// (packaging/examples/rsyslog-collector.conf), saying where the record lies
// in the device's own log:
//   RS "tallowfen run=" N " seq=" N " offset=" N " device-bytes=" N " bytes=" N LF
// run and seq name the device's rsyslogd and its count of messages (the same
// pair when a message is sent again), offset is imfile's offset for the
// record (its start, the start of its second line, or, for a record of one
// line, the start of the line after it), device-bytes the record's length in
// the device's log, bytes the length of the record stored just before the
// line (0: a notice stood in for the record, nothing was stored). No record
// of the service holds RS (0x1e): dmesg escapes control characters, lsusb -t
// prints none, so the line is found wherever it is, at the end of a record
// cut short too.

#include <cstdint>
#include <optional>
#include <string_view>

namespace history {

inline constexpr std::string_view placeLineStart = "\x1etallowfen run=";

struct RecordPlace {
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
    std::uint64_t offset = 0;
    std::uint64_t deviceBytes = 0;
    std::uint64_t bytes = 0;
};

// The place line at the start of `text`, its LF included; `size` is its
// length. Nothing unless the line is whole and every field as above.
struct FoundPlace {
    RecordPlace place;
    std::size_t size = 0;
};
std::optional<FoundPlace> parsePlaceLine(std::string_view text);

}  // namespace history
