// What running a probe costs the service beyond its child: the process
// runner against a bare posix_spawn + waitpid of the same `bash -c` command,
// in one run. And the peak resident memory of the monitor over 1,000 passes
// with the real probes, runner, record layout and log file.
//
// Read BM_RunnerVsBareSpawn's counters (ratio: runner time over bare time,
// wall clock, since the child's time is the point) and BM_MonitorPeakMemory's
// rss_kib_after_1 and rss_kib_after_1000 (VmHWM, the peak so far).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bare_spawn.hpp"
#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "monitor.hpp"
#include "platform/monotonic_now.hpp"
#include "platform/process_runner.hpp"
#include "probes.hpp"

namespace {

namespace fs = std::filesystem;

// 0: no output; 1: 64 KiB on stdout from a builtin; 2: 1 MiB.
std::string commandFor(std::int64_t which) {
    switch (which) {
        case 0:
            return ":";
        case 1:
            return "printf '%65536s' x";
        default:
            return "printf '%1048576s' x";
    }
}

using platform::monotonicNow;

std::string pathVariable() {
    const char* path = std::getenv("PATH");
    return path == nullptr ? "" : path;
}

// Each iteration runs the command once through the runner and once bare,
// alternately, so that both see the same machine load; the counters are the
// mean wall time of each and their ratio.
void BM_RunnerVsBareSpawn(benchmark::State& state) {
    const std::array<std::string, 2> args{"-c", commandFor(state.range(0))};
    BareSpawn bare(args[1]);
    std::chrono::nanoseconds runnerTime{0};
    std::chrono::nanoseconds bareTime{0};
    for (auto _ : state) {
        const auto t0 = monotonicNow();
        auto out = platform::runProcess("bash", args);
        const auto t1 = monotonicNow();
        const bool bareRan = bare.run();
        const auto t2 = monotonicNow();
        if (!out || !bareRan) {
            state.SkipWithError("a run failed");
            break;
        }
        benchmark::DoNotOptimize(out->data());
        runnerTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["runner_us"] = static_cast<double>(runnerTime.count()) / n / 1e3;
    state.counters["bare_us"] = static_cast<double>(bareTime.count()) / n / 1e3;
    state.counters["ratio"] =
        static_cast<double>(runnerTime.count()) / static_cast<double>(bareTime.count());
}
BENCHMARK(BM_RunnerVsBareSpawn)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(5.0);

long peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Fake lsusb and dmesg whose outputs (about 1 KiB and 24 KiB) change every
// 10th and 7th call; each change makes a record.
fs::path writeFakes(const fs::path& dir) {
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const auto fake = [&](const std::string& name, int every, int lines) {
        const fs::path script = bin / name;
        std::ofstream(script) << "#!/bin/bash\n"
                              << "n=$(( $(cat '" << (dir / name).string()
                              << ".n' 2>/dev/null || echo 0) + 1 ))\n"
                              << "echo $n > '" << (dir / name).string() << ".n'\n"
                              << "for ((i = 0; i < " << lines << "; i++)); do\n"
                              << "  echo \"" << name << " line $i, state $((n / " << every
                              << ")), Class=Hub, Driver=hub/4p, 480M, some more text\"\n"
                              << "done\n";
        fs::permissions(script, fs::perms::owner_all);
    };
    fake("lsusb", 10, 12);
    fake("dmesg", 7, 300);
    return bin;
}

void BM_MonitorPeakMemory(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "monitor-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path bin = writeFakes(dir);
    const std::string oldPath = pathVariable();
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    const std::string logPath = (dir / "log" / "log.log").string();
    logging::LogFileSettings settings = logging::installedLogFileSettings;
    settings.filePath = logPath;

    logging::LevelLogger log(
        std::make_unique<logging::TextFormatter>(logging::installedFormatSettings),
        std::make_unique<logging::RotatingLogFile>(settings), logging::LogLevel::info);
    const ProcessRunner runner = [](std::string_view program, std::span<const std::string> args) {
        return platform::runProcess(program, args);
    };
    std::array<SysCalls, 2> table{
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [&] { return getLsUsb(runner, log); }},
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [&] { return getDmesg(runner); }},
    };
    for (auto _ : state) {
        runMonitor(
            table, log, [] {}, 1);
        state.counters["rss_kib_after_1"] = static_cast<double>(peakRssKib());
        runMonitor(
            table, log, [] {}, 999);
        state.counters["rss_kib_after_1000"] = static_cast<double>(peakRssKib());
    }
    state.counters["log_bytes"] = static_cast<double>(fs::file_size(logPath));
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}
BENCHMARK(BM_MonitorPeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
