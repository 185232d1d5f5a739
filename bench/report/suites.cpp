/*
 * Holds the table that ties each suite's name and description to the function that runs it.
 */
#include <array>

#include "report/suite.hpp"

namespace report {

std::span<const Suite> suites() {
    // Static storage keeps the array alive behind the returned span. The size is written out, so a
    // new suite must raise it; a size too large would leave entries with a null run.
    static constexpr std::array<Suite, 7> all{{
        {"formatter", "the record layout against a copy of the finished record", runFormatterSuite},
        {"write", "the write path against bare write(2) + fdatasync and spdlog's rotating sink",
         runWritePathSuite},
        {"compression", "a 5 MiB backup: the gzip writer against gzip -6", runCompressionSuite},
        {"probe", "a probe run against a bare spawn, and a whole pass", runProbeSuite},
        {"backup", "the backup pass over 10 to 10,000 directory entries", runBackupPassSuite},
        {"growth", "cost per byte by record size (the plot)", runRecordGrowthSuite},
        {"fleet",
         "tallowfen-history --fleet over collector trees of 1,000 to 1,000,000 devices, against "
         "reading the same files",
         runFleetSuite},
    }};
    return all;
}

}  // namespace report
