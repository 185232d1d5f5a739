#pragma once
// RFC 3339 date-times as instants. parseRfc3339 reads the full form a person
// types on the command line: "YYYY-MM-DDThh:mm:ss", an optional fraction of
// the second, and "Z" or a numeric offset; "t", "z" and a space may stand for
// "T" and "Z". parseRecordStamp reads only the form the log's records carry:
// upper case, whole seconds, "Z" or "±hh:mm". Both reject impossible dates
// (February 30, hour 24, month 13) and anything around the text.
// formatUtc writes an instant in UTC, "2024-03-05T13:00:00Z"; a year outside
// 0000 to 9999 (a record's time near either end, moved to UTC) is written
// with its sign, "-0001-12-31T23:00:00Z", "+10000-01-01T00:30:00Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace history {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

std::optional<Instant> parseRfc3339(std::string_view text);

std::optional<std::chrono::sys_seconds> parseRecordStamp(std::string_view text);

std::string formatUtc(std::chrono::sys_seconds time);
// The same, appended to `out`.
void appendUtc(std::chrono::sys_seconds time, std::string& out);

// The pieces every form above is read by, and the times the command line
// takes too: each reads where the reader stands and moves past what it read.
class TextReader;
// A date "YYYY-MM-DD", one the calendar has.
std::optional<std::chrono::sys_days> readDate(TextReader& in);
// A fraction of a second, "." and at least one digit, to the microsecond
// (digits past it are read and dropped); zero, reading nothing, where no "."
// follows.
std::optional<std::chrono::microseconds> readFraction(TextReader& in);
// The offset east of UTC: "Z", or "+hh:mm" or "-hh:mm" up to 23:59. "z" too
// unless `strict`, which takes only what the log's records carry.
std::optional<std::chrono::seconds> readOffset(TextReader& in, bool strict);

}  // namespace history
