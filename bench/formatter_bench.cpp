// The formatter against a plain copy of the bytes it produces, in one run,
// and logAt for a record the threshold drops.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "logging/level_logger.hpp"
#include "logging/text_formatter.hpp"
#include "platform/wall_clock_now.hpp"

namespace {

using logging::LogLevel;

std::string logLikeMessage(std::size_t size) {
    const std::string line =
        "/:  Bus 001.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
    std::string out;
    while (out.size() < size) {
        out += line;
    }
    out.resize(size);
    return out;
}

logging::LogRecord recordOf(const std::string& message) {
    return {LogLevel::info, platform::wallClockNow(), message};
}

void BM_Format(benchmark::State& state) {
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const std::string message = logLikeMessage(static_cast<std::size_t>(state.range(0)));
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    const auto record = recordOf(message);
    for (auto _ : state) {
        std::string out = formatter.format(record);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Format)->Arg(120)->Arg(4096);

// The same without the time stamp: what the layout itself costs, apart from
// the C library's conversion to local time.
void BM_FormatWithoutStamp(benchmark::State& state) {
    const std::string message = logLikeMessage(static_cast<std::size_t>(state.range(0)));
    const logging::TextFormatter formatter(logging::FormatSettings{.coloursForced = true});
    const auto record = recordOf(message);
    for (auto _ : state) {
        std::string out = formatter.format(record);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FormatWithoutStamp)->Arg(120)->Arg(4096);

// The floor: one allocation and a copy of the finished record's bytes.
void BM_CopyRecordBytes(benchmark::State& state) {
    const std::string message = logLikeMessage(static_cast<std::size_t>(state.range(0)));
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    const std::string bytes = formatter.format(recordOf(message));
    for (auto _ : state) {
        std::string out(bytes.size(), '\0');
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CopyRecordBytes)->Arg(120)->Arg(4096);

void BM_LogAtBelowThreshold(benchmark::State& state) {
    logging::LevelLogger logger;
    const std::string message = logLikeMessage(120);
    for (auto _ : state) {
        logger.logAt(LogLevel::debug, message);
    }
}
BENCHMARK(BM_LogAtBelowThreshold);

}  // namespace
