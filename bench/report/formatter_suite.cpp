// The record layout against its floor: one allocation of the finished
// record's size and a memcpy of its bytes.

#include <chrono>
#include <string>
#include <vector>

#include "platform/wall_clock_now.hpp"
#include "report/format_timing.hpp"
#include "report/names.hpp"
#include "report/rounds.hpp"
#include "report/sample_text.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

namespace report {

using bench::printRow;
using bench::ratios;
using logging::LogLevel;

// Both sizes go through the same steps: make the payload, calibrate each operation on its own,
// sample both in turns, and print the two times and their ratio.
void runFormatterSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    bench::printSection("Formatter");
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    for (const std::size_t bytes : {std::size_t{120}, std::size_t{4096}}) {
        const Payload p = payloadOf(bytes);
        const logging::LogRecord record{LogLevel::info, platform::wallClockNow(), p.message};
        // A hundredth of the planned sample: 1 ms in the full run, 0.02 ms in the smoke run. Many
        // short rounds take the place of a few long ones.
        const double seconds = plan.sampleSeconds / 100;
        const auto formatOnce = [&](int n) { return formatBurst(formatter, record, n); };
        const auto copyOnce = [&](int n) { return copyBurst(p.record, n); };
        const int formatCount = calibrate(seconds, formatOnce);
        const int copyCount = calibrate(seconds, copyOnce);
        struct Case {
            bool format;
            std::vector<double> ns;
        };
        // The position counts: the rows below read cases[0] as the formatter and cases[1] as the
        // copy.
        std::vector<Case> cases{{true, {}}, {false, {}}};
        interleave(plan.formatRounds, cases, [&](Case& c) {
            c.ns.push_back(c.format ? nanosecondsPerOp(formatCount, formatOnce)
                                    : nanosecondsPerOp(copyCount, copyOnce));
        });
        const std::string size = sizeName(bytes);
        printRow(numbered("format_ns_", bytes), "format one " + size + " record", "ns",
                 cases[0].ns);
        printRow(numbered("memcpy_ns_", bytes),
                 "copy the finished " + size + " record (allocation + memcpy)", "ns", cases[1].ns);
        // Both vectors gain one value per round, so equal indexes belong to the same round and can
        // be divided pairwise.
        printRow(numbered("format_vs_memcpy_", bytes), "formatter / memcpy, " + size, "x",
                 ratios(cases[0].ns, cases[1].ns));
    }
}

}  // namespace report
