/*
 * Checks the reading and writing of timestamps with tables of cases: a lenient reader for several
 * spellings of an instant, a strict one for the stamps of records, and a writer that gives UTC.
 * The last test feeds the strict reader's result to the writer, so an error in either shows there.
 */
#include "history/records/rfc3339.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono;
using history::Instant;

namespace {

TEST(Rfc3339, ReadsInstantsAndRejectsTheRest) {
    const Instant base = sys_days{2024y / 3 / 5} + 13h;
    struct TimeCase {
        std::string text;
        std::optional<Instant> instant;
    };
    // Offsets are subtracted: 08:30 at -04:30 is 13:00 UTC. Digits past the microsecond are cut,
    // not rounded (.1234567 gives 123456), and second 60 becomes the next day's midnight.
    const std::vector<TimeCase> times = {
        {"2024-03-05T13:00:00Z", base},
        {"2024-03-05T14:00:00+01:00", base},
        {"2024-03-05T08:30:00-04:30", base},
        {"2024-03-05t13:00:00z", base},
        {"2024-03-05 13:00:00Z", base},
        {"2024-03-05T13:00:00.25Z", base + 250ms},
        {"2024-03-05T13:00:00.1234567Z", base + 123456us},
        {"2024-02-29T00:00:00Z", sys_days{2024y / 2 / 29}},
        {"2016-12-31T23:59:60Z", sys_days{2017y / 1 / 1}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-03-05T13:00:00", std::nullopt},  // a zone is needed
        {"2024-03-05T24:00:00Z", std::nullopt},
        {"2024-13-05T13:00:00Z", std::nullopt},
        {"2024-03-05T13:00:00.Z", std::nullopt},
        {"2024-03-05T13:00:00+1:00", std::nullopt},
        {"2024-03-05T13:00:00+24:00", std::nullopt},
        {"2024-03-05T13:00Z", std::nullopt},
        {"2024-03-05", std::nullopt},
        {" 2024-03-05T13:00:00Z", std::nullopt},
        {"2024-03-05T13:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& t : times) {
        // A refused text gives an empty optional, so one comparison serves both kinds of case.
        EXPECT_EQ(history::parseRfc3339(t.text), t.instant) << t.text;
    }
}

TEST(Rfc3339, RecordStampsAreTheStrictForm) {
    EXPECT_EQ(history::parseRecordStamp("2024-03-05T14:00:00+01:00"),
              sys_days{2024y / 3 / 5} + 13h);
    EXPECT_EQ(history::parseRecordStamp("2024-03-05T13:00:00Z"), sys_days{2024y / 3 / 5} + 13h);
    for (const char* text : {"2024-03-05t13:00:00Z", "2024-03-05T13:00:00z",
                             "2024-03-05T13:00:00.5Z", "2024-03-05 13:00:00Z"}) {
        EXPECT_FALSE(history::parseRecordStamp(text)) << text;
    }
}

TEST(Rfc3339, UtcIsWrittenWithZ) {
    struct UtcCase {
        std::string stamp;
        std::string utc;
    };
    // Conversion can move the date: 00:30 on 1 March less 5:45 is 18:45 on 29 February. A year
    // outside 0000 to 9999 is written with a sign.
    const std::vector<UtcCase> cases = {
        {"2024-03-05T14:00:00+01:00", "2024-03-05T13:00:00Z"},
        {"2024-03-05T13:00:59Z", "2024-03-05T13:00:59Z"},
        {"2024-03-01T00:30:00+05:45", "2024-02-29T18:45:00Z"},
        {"2024-12-31T21:00:00-03:30", "2025-01-01T00:30:00Z"},
        // Records near either end of four-digit years.
        {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
        {"9999-12-31T23:30:00-01:00", "+10000-01-01T00:30:00Z"},
    };
    for (const auto& c : cases) {
        const auto time = history::parseRecordStamp(c.stamp);
        // Ends the test on a refused stamp, as the next check dereferences the result.
        ASSERT_TRUE(time) << c.stamp;
        EXPECT_EQ(history::formatUtc(*time), c.utc) << c.stamp;
    }
}

}  // namespace
