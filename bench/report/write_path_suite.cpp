// The write path, per record and for the record that rotates, against a
// bare write(2) with and without fdatasync and spdlog's rotating sink.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "report/names.hpp"
#include "report/suite.hpp"
#include "report/write_ways.hpp"
#include "sampling.hpp"

namespace report {

using bench::printRow;
using bench::ratios;
using bench::scaled;

// For each record size, measures all five ways together and prints three groups of rows: the cost
// per record, the cost of the rotating record, and ratios. The samples are in seconds, so they are
// scaled by 1e6 to microseconds and by 1e3 to milliseconds.
void runWritePathSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    const auto& work = context.work;
    // resultOf dereferences its search result directly, so every way looked up below has to be in
    // this list.
    const std::vector<Way> ways{Way::service, Way::bareSynced, Way::bare, Way::spdlogSynced,
                                Way::spdlog};
    for (const std::size_t bytes : plan.writeSizes) {
        const std::string size = sizeName(bytes);
        bench::printSection("Write path, " + size + " records");
        const auto results = measureWays(ways, bytes, plan.writeRounds, plan, work);
        const std::string key = numbered("_", bytes);
        static constexpr std::array<std::pair<Way, const char*>, 5> labels{{
            {Way::service, "service: format + write + its sync"},
            {Way::bareSynced, "bare write(2) + fdatasync"},
            {Way::bare, "bare write(2)"},
            {Way::spdlogSynced, "spdlog rotating sink, flush + fdatasync"},
            {Way::spdlog, "spdlog rotating sink, flush"},
        }};
        for (const auto& [way, label] : labels) {
            printRow(std::string("write_us_") + nameOf(way) + key,
                     std::string("write path, ") + size + " record: " + label, "us",
                     scaled(resultOf(results, way).perRecord, 1e6));
        }
        // Only the ways that sync get a rotation row; for the other two, the rotation shows up
        // just as its share of the cost per record.
        for (const Way way : {Way::service, Way::bareSynced, Way::spdlogSynced}) {
            printRow(std::string("rotation_ms_") + nameOf(way) + key,
                     std::string("the record that rotates, ") + size + ": " + nameOf(way), "ms",
                     scaled(resultOf(results, way).rotation, 1e3));
        }
        const auto& service = resultOf(results, Way::service).perRecord;
        // Ratios are taken round by round and then summarised, which differs from dividing the
        // medians: service samples 2, 3, 8 over 1, 3, 2 give 2, 1, 4, so the median is 2, not 3 /
        // 2. Above 1 the service is the slower one.
        for (const Way way : {Way::bareSynced, Way::bare, Way::spdlogSynced, Way::spdlog}) {
            printRow(std::string("write_vs_") + nameOf(way) + key,
                     std::string("write path / ") + nameOf(way) + ", " + size, "x",
                     ratios(service, resultOf(results, way).perRecord));
        }
        // Sets the two synced references against each other, without the service.
        printRow("spdlog_sync_vs_bare_sync" + key, "spdlog_sync / bare_sync, " + size, "x",
                 ratios(resultOf(results, Way::spdlogSynced).perRecord,
                        resultOf(results, Way::bareSynced).perRecord));
    }
}

}  // namespace report
