// The times people give --since and --until, read at a fixed moment in a
// zone with summer time (Central Europe: +01:00, +02:00 from the last Sunday
// of March at 02:00 to the last Sunday of October at 03:00) and in UTC.

#include "history/model/time_forms.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_time.hpp"

using namespace std::chrono;
using history::Instant;

namespace {

history::ZoneOffset centralEurope() {
    return [](std::int64_t t) -> std::optional<long> {
        const auto local = platform::localTimeInRule("CET-1CEST,M3.5.0,M10.5.0/3", t);
        if (!local) {
            return std::nullopt;
        }
        return local->offset;
    };
}

Instant utc(sys_days day, seconds time = seconds{0}) {
    return Instant{day + time};
}

// 2026-12-10 23:30:15.5 UTC: already 2026-12-11 in Central Europe.
const Instant now = utc(2026y / 12 / 10, 23h + 30min + 15s) + 500ms;

enum class Zone { local, utc };

struct FormCase {
    std::string text;
    Zone zone;
    std::optional<Instant> instant;
};

TEST(TimeForms, ReadEachFormInItsZone) {
    const std::vector<FormCase> cases = {
        // With a zone, the zone of the reader plays no part.
        {"2026-12-10T14:00:00+01:00", Zone::local, utc(2026y / 12 / 10, 13h)},
        {"2026-12-10T14:00:00+01:00", Zone::utc, utc(2026y / 12 / 10, 13h)},
        {"2026-12-10 13:00:00Z", Zone::local, utc(2026y / 12 / 10, 13h)},
        {"2026-12-10t13:00:00.25z", Zone::local, utc(2026y / 12 / 10, 13h) + 250ms},
        {"2026-12-10T09:30-04:30", Zone::local, utc(2026y / 12 / 10, 14h)},
        // A date is its midnight.
        {"2026-12-10", Zone::local, utc(2026y / 12 / 9, 23h)},
        {"2026-12-10", Zone::utc, utc(2026y / 12 / 10)},
        {"2026-07-01", Zone::local, utc(2026y / 6 / 30, 22h)},
        // A date and a time without a zone.
        {"2026-12-10 14:00", Zone::local, utc(2026y / 12 / 10, 13h)},
        {"2026-12-10 14:00", Zone::utc, utc(2026y / 12 / 10, 14h)},
        {"2026-12-10 14:00:05", Zone::local, utc(2026y / 12 / 10, 13h + 5s)},
        {"2026-12-10T14:00", Zone::local, utc(2026y / 12 / 10, 13h)},
        {"2026-07-01T14:00:00", Zone::local, utc(2026y / 7 / 1, 12h)},
        {"2026-07-01T14:00:00.5", Zone::utc, utc(2026y / 7 / 1, 14h) + 500ms},
        // The day summer time starts: 02:00 to 03:00 is skipped, and a time
        // in it is as far past the jump.
        {"2026-03-29", Zone::local, utc(2026y / 3 / 28, 23h)},
        {"2026-03-29 01:59:59", Zone::local, utc(2026y / 3 / 29, 59min + 59s)},
        {"2026-03-29 02:30", Zone::local, utc(2026y / 3 / 29, 1h + 30min)},
        {"2026-03-29 03:00", Zone::local, utc(2026y / 3 / 29, 1h)},
        {"2026-03-29 02:30", Zone::utc, utc(2026y / 3 / 29, 2h + 30min)},
        // The day it ends: 02:00 to 03:00 comes twice, and the first is taken.
        {"2026-10-25 02:30", Zone::local, utc(2026y / 10 / 25, 30min)},
        {"2026-10-25 03:00", Zone::local, utc(2026y / 10 / 25, 2h)},
        {"2026-10-25 01:59", Zone::local, utc(2026y / 10 / 24, 23h + 59min)},
        // Days named from the date it is in the zone.
        {"today", Zone::local, utc(2026y / 12 / 10, 23h)},
        {"today", Zone::utc, utc(2026y / 12 / 10)},
        {"yesterday", Zone::local, utc(2026y / 12 / 9, 23h)},
        {"yesterday", Zone::utc, utc(2026y / 12 / 9)},
        {"tomorrow", Zone::local, utc(2026y / 12 / 11, 23h)},
        {"now", Zone::local, now},
        {"now", Zone::utc, now},
        // Relative times, the same in every zone.
        {"-2h", Zone::local, now - 2h},
        {"-2h", Zone::utc, now - 2h},
        {"+1h", Zone::local, now + 1h},
        {"-30min", Zone::local, now - 30min},
        {"-45s", Zone::local, now - 45s},
        {"-10sec", Zone::local, now - 10s},
        {"-5m", Zone::local, now - 5min},
        {"-7d", Zone::local, now - days{7}},
        {"-1w", Zone::local, now - days{7}},
        {"-2weeks", Zone::local, now - days{14}},
        {"-1 day", Zone::local, now - days{1}},
        {"-1h30min", Zone::local, now - 90min},
        {"-1h 30min", Zone::local, now - 90min},
        {"+3 hours", Zone::local, now + 3h},
        {"2h ago", Zone::local, now - 2h},
        {"3 days ago", Zone::local, now - days{3}},
        {"1 minute ago", Zone::local, now - 1min},
        // Not times.
        {"2026-02-30", Zone::local, std::nullopt},
        {"2026-12-10 24:00", Zone::local, std::nullopt},
        {"2026-12-10 14:60", Zone::local, std::nullopt},
        {"2026-12-10 14", Zone::local, std::nullopt},
        {"2026-12-10 14:00 ", Zone::local, std::nullopt},
        {"2026-12-10 14:00+1", Zone::local, std::nullopt},
        {"2026-12-10T14:00:00.+01:00", Zone::local, std::nullopt},
        {"2026-12-1", Zone::local, std::nullopt},
        {"14:00", Zone::local, std::nullopt},
        {"Today", Zone::local, std::nullopt},
        {"2h", Zone::local, std::nullopt},
        {"-2", Zone::local, std::nullopt},
        {"-2 fortnights", Zone::local, std::nullopt},
        {"-2h ago", Zone::local, std::nullopt},
        {"+-2h", Zone::local, std::nullopt},
        {"-", Zone::local, std::nullopt},
        {"ago", Zone::local, std::nullopt},
        {"-h", Zone::local, std::nullopt},
        {"-9999999999h", Zone::local, std::nullopt},
        {"-999999w", Zone::local, std::nullopt},  // some 19000 years
        {"", Zone::local, std::nullopt},
    };
    for (const FormCase& c : cases) {
        const history::TimeContext context{
            now, c.zone == Zone::local ? centralEurope() : history::utcZone()};
        EXPECT_EQ(history::parseTimeForm(c.text, context), c.instant)
            << c.text << (c.zone == Zone::local ? " (local)" : " (UTC)");
    }
}

// "today" at the very start of a day on which summer time starts at
// midnight (as it did in some zones): the midnight that does not exist is
// read as the moment the day begins.
TEST(TimeForms, AMidnightTheZoneSkipsIsTheStartOfThatDay) {
    const history::ZoneOffset zone = [](std::int64_t t) -> std::optional<long> {
        return platform::localTimeInRule("<-03>3<-02>,M9.1.6/24,M4.1.6/24", t)->offset;
    };
    // Saturday 2026-09-05 24:00 -03 is Sunday 00:00 -03, which becomes 01:00 -02.
    const Instant sunday = utc(2026y / 9 / 6, 12h);
    EXPECT_EQ(history::parseTimeForm("today", {sunday, zone}), utc(2026y / 9 / 6, 3h));
    EXPECT_EQ(history::parseTimeForm("2026-09-06 00:30", {sunday, zone}),
              utc(2026y / 9 / 6, 3h + 30min));
}

}  // namespace
