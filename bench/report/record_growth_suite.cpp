// How the write path's cost per byte follows the record size, beside a bare
// write(2) + fdatasync and formatting alone: the series of the plot.

#include <vector>

#include "report/format_timing.hpp"
#include "report/suite.hpp"
#include "report/write_ways.hpp"
#include "sampling.hpp"

namespace report {

using bench::printSeries;
using bench::scaled;

void runRecordGrowthSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    const auto& work = context.work;
    for (const std::size_t bytes : plan.growthSizes) {
        const auto results =
            measureWays({Way::service, Way::bareSynced}, bytes, plan.growthRounds, plan, work);
        const double perByte = 1e9 / static_cast<double>(bytes);
        printSeries("write_service", static_cast<double>(bytes),
                    scaled(resultOf(results, Way::service).perRecord, perByte));
        printSeries("write_bare_sync", static_cast<double>(bytes),
                    scaled(resultOf(results, Way::bareSynced).perRecord, perByte));
        printSeries("format", static_cast<double>(bytes),
                    scaled(formatNanoseconds(bytes, plan.growthRounds, plan.sampleSeconds / 100),
                           1 / static_cast<double>(bytes)));
    }
}

}  // namespace report
