#pragma once
// Local time the way the C library's localtime_r gives it, without its time
// zone code (which brings a scanf and three string-to-float parsers into a
// static binary): the zone is found as the C library finds it, read once, at
// the first conversion, and kept, as localtime_r keeps it.
//
// The zone: TZ unset, /etc/localtime; TZ empty, UTC; otherwise TZ without a
// leading ':' names a compiled zone file (TZif, versions 1 to 4), absolute or
// under $TZDIR (default /usr/share/zoneinfo), or, when there is no such file,
// is a POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3"); anything else is UTC. An
// instant after a file's last transition follows the rule at its end; leap
// seconds of a "right/" zone are taken off and a leap second reads as :60.
// A rule that names a daylight-saving zone without saying when it applies
// takes the rule of the United States since 2007, M3.2.0,M11.1.0, where the
// C library would take it from a file "posixrules" (the same since 2007).
// Past the year 5,800,000 the C library's arithmetic for rules overflows an
// int and this does not.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct LocalTime {
    std::int64_t year;
    int month;    // 1-12
    int day;      // 1-31
    int hour;     // 0-23
    int minute;   // 0-59
    int second;   // 0-60
    long offset;  // seconds east of UTC
};

// Nothing when the year does not fit the C library's broken-down time (an
// int counting from 1900), where localtime_r fails too.
std::optional<LocalTime> localTime(std::int64_t secondsSinceEpoch);

// The same in a zone given whole, for tests and fuzzing: the bytes of a
// compiled zone file (anything that is not one reads as UTC, as the C library
// takes an unreadable zone), or a POSIX rule.
std::optional<LocalTime> localTimeInZoneFile(std::string_view zoneFile,
                                             std::int64_t secondsSinceEpoch);
std::optional<LocalTime> localTimeInRule(std::string_view rule, std::int64_t secondsSinceEpoch);

// Reads TZ and the zone again, as tzset() makes the C library do: for
// programs (and tests) that change TZ while they run.
void rereadLocalTimeZone();

}  // namespace platform
