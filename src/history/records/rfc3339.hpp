#pragma once
// RFC 3339 date-times as instants. parseRfc3339 reads the full form a person
// types on the command line: "YYYY-MM-DDThh:mm:ss", an optional fraction of
// the second, and "Z" or a numeric offset; "t", "z" and a space may stand for
// "T" and "Z". parseRecordStamp reads only the form the log's records carry:
// upper case, whole seconds, "Z" or "±hh:mm". Both reject impossible dates
// (February 30, hour 24, month 13) and anything around the text.
// utcStamp writes an instant the way the tool shows a time of its own
// making: "YYYY-MM-DDThh:mm:ssZ".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace history {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

std::optional<Instant> parseRfc3339(std::string_view text);

std::optional<std::chrono::sys_seconds> parseRecordStamp(std::string_view text);

std::string utcStamp(std::chrono::sys_seconds time);

}  // namespace history
