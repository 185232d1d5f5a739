// What running a probe costs the service beyond its child: the process
// runner against a bare posix_spawn + waitpid of the same `bash -c` command,
// in one run. And the peak resident memory of the monitor over 1,000 passes
// with the real probes, runner, record layout and log file.
//
// Compare BM_RunProcess/<n> with BM_BareSpawn/<n> (wall time: the child's
// time is the point). Read BM_MonitorPeakMemory's counters: rss_kib_after_1
// and rss_kib_after_1000 (VmHWM, the peak so far).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "monitor.hpp"
#include "platform/process_runner.hpp"
#include "probes.hpp"

extern char** environ;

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

void BM_RunProcess(benchmark::State& state) {
    const std::array<std::string, 2> args{"-c", commandFor(state.range(0))};
    for (auto _ : state) {
        auto out = platform::runProcess("bash", args);
        if (!out) {
            state.SkipWithError(out.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_RunProcess)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(3.0);

// The floor: spawn the already resolved bash, its output to /dev/null, wait.
void BM_BareSpawn(benchmark::State& state) {
    const auto bash = platform::findInPath("bash", std::getenv("PATH"));
    std::string command = commandFor(state.range(0));
    std::string argZero = "bash";
    std::string flag = "-c";
    std::array<char*, 4> argv{argZero.data(), flag.data(), command.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawn(&pid, bash->c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_BareSpawn)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(3.0);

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
    const fs::path bin = dir / "bin";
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
    const std::string oldPath = std::getenv("PATH");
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
