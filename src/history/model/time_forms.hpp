#pragma once
// The times a person gives --since and --until, as instants:
//   2026-12-10T14:00:00+01:00, 2026-12-10 13:00:00Z  a date and time with its zone
//                                                    (RFC 3339; seconds and a
//                                                    fraction optional)
//   2026-12-10                                       that day's 00:00:00
//   2026-12-10 14:00, 2026-12-10T14:00:05            a date and time without a zone
//   now, today, yesterday, tomorrow                  today etc. at 00:00:00
//   -2h, +1h, -30min, -1h30min, "-1 week", "2h ago"  relative to now
//   @1772582400, @1772582400.5                       seconds since the epoch
//   2026-12-10 13:00:00 UTC, 2026-12-10 UTC          a date (and time) in UTC
// Forms without a zone are read in `zone` (the machine's local time, or UTC);
// "today" is the date `now` has there. Relative times count exact seconds
// (a day is 86400 s) in units s, sec, second(s), m, min, minute(s), h,
// hour(s), d, day(s), w, week(s); more than one may follow the sign.
//
// A local time the zone skips (the hour the clock jumps forward) reads as
// the instant the same distance past the jump: 02:30 where 02:00 becomes
// 03:00 is 03:30 of the new offset. A local time the zone shows twice (the
// hour the clock goes back) is its first occurrence, under the offset that
// ends there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "history/records/rfc3339.hpp"

namespace history {

// The offset east of UTC, in seconds, that a zone gives at an instant;
// nothing where it cannot tell (a year out of its range).
using ZoneOffset = std::function<std::optional<long>(std::int64_t secondsSinceEpoch)>;

// The zone of the machine running the tool (platform/local_time.hpp).
ZoneOffset machineZone();
// UTC, for --utc.
ZoneOffset utcZone();

struct TimeContext {
    Instant now;
    ZoneOffset zone;
};

// Nothing when `text` is none of the forms, names an impossible date or time
// (February 30, 25:00), or lies outside what the zone can tell.
std::optional<Instant> parseTimeForm(std::string_view text, const TimeContext& context);

// The instant a wall-clock reading of `zone` stands for, the reading given as
// if it were UTC; the rules for skipped and repeated times above.
std::optional<std::chrono::sys_seconds> instantOfLocal(std::chrono::sys_seconds wall,
                                                       const ZoneOffset& zone);

}  // namespace history
