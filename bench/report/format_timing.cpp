/*
 * Times formatting a record and, for comparison, copying its finished bytes. The two bursts loop
 * inside one timed call, so a caller can divide by the count. formatNanoseconds sets up a record
 * of the wanted size, has a repeat count calibrated, and takes its rounds with that one count.
 */
#include "report/format_timing.hpp"

#include <chrono>
#include <cstring>

#include "platform/wall_clock_now.hpp"
#include "report/rounds.hpp"
#include "report/sample_text.hpp"
#include "sampling.hpp"

namespace report {

using bench::keep;
using bench::secondsOf;
using logging::LogLevel;

double formatBurst(const logging::TextFormatter& formatter, const logging::LogRecord& record,
                   int count) {
    return secondsOf([&] {
        for (int i = 0; i < count; ++i) {
            // The string is made and destroyed within the loop, so its allocation is part of the
            // measured time.
            const std::string out = formatter.format(record);
            keep(out.data());
        }
    });
}

double copyBurst(const std::string& bytes, int count) {
    return secondsOf([&] {
        for (int i = 0; i < count; ++i) {
            std::string out;
            // Unlike resize, this does not fill the new string with zeros before the memcpy, which
            // would add a second pass over the bytes.
            out.resize_and_overwrite(bytes.size(), [&](char* p, std::size_t n) {
                std::memcpy(p, bytes.data(), n);
                return n;
            });
            keep(out.data());
        }
    });
}

std::vector<double> formatNanoseconds(std::size_t bytes, int rounds, double sampleSeconds) {
    const Payload p = payloadOf(bytes);
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    const logging::LogRecord record{LogLevel::info, platform::wallClockNow(), p.message};
    const auto burst = [&](int n) { return formatBurst(formatter, record, n); };
    const int count = calibrate(sampleSeconds / 5, burst);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        out.push_back(nanosecondsPerOp(count, burst));
    }
    return out;
}

}  // namespace report
