// A probe run (bash -c through the process runner) against a bare
// posix_spawn of the same command, and a whole pass of the two probes with
// fake lsusb and dmesg writing to a log file.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bare_spawn.hpp"
#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "monitor.hpp"
#include "platform/process_runner.hpp"
#include "probes.hpp"
#include "report/rounds.hpp"
#include "report/sample_text.hpp"
#include "report/scratch.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

namespace report {
namespace {

namespace fs = std::filesystem;
using bench::keep;
using bench::printRow;
using bench::ratios;
using bench::secondsOf;
using logging::LogLevel;

// Fake lsusb and dmesg first in PATH, with outputs of a plausible size: a
// small USB tree, a page of warnings.
void installFakeTools(const fs::path& bin) {
    // Each script prints a fixed text and ignores its arguments, so the options that the probes
    // pass make no difference to the output.
    fs::create_directories(bin);
    // The quoted 'END' keeps the shell from expanding anything in the text, and the newline before
    // the closing END puts it on a line of its own, as a here-document needs. The temporary stream
    // closes at the end of the statement, so the script is complete before it is run.
    std::ofstream(bin / "lsusb") << "#!/bin/sh\ncat <<'END'\n"
                                 << probeLikeText(400, 1) << "\nEND\n";
    std::ofstream(bin / "dmesg") << "#!/bin/sh\ncat <<'END'\n"
                                 << probeLikeText(3000, 2) << "\nEND\n";
    // A newly written file is not executable, and the scripts are started by name through PATH.
    fs::permissions(bin / "lsusb", fs::perms::owner_all);
    fs::permissions(bin / "dmesg", fs::perms::owner_all);
    // The old PATH stays behind the fake directory because the scripts still need to find cat. If
    // PATH is unset, the usual system directories stand in.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

// Runs each command through the process runner and as a bare spawn, so that the ratio shows what
// the runner adds to starting the shell.
void measureProbe(const Plan& plan) {
    bench::printSection("Probe runs and a whole pass");
    struct Command {
        const char* key;
        const char* label;
        std::string text;
    };
    // 4 KiB from a builtin: a probe's output without a second program.
    const std::array<Command, 2> commands{{
        {"empty", "bash -c ':' (no output)", ":"},
        {"4k", "bash -c printing 4 KiB", "printf '%4095s\\n' x"},
    }};
    // The second command pads x to 4095 columns and adds a newline, 4096 bytes in all.
    for (const auto& command : commands) {
        const std::array<std::string, 2> args{"-c", command.text};
        BareSpawn bare(command.text);
        struct Case {
            bool runner;
            std::vector<double> ms;
        };
        std::vector<Case> cases{{true, {}}, {false, {}}};
        interleave(plan.spawnRounds, cases, [&](Case& c) {
            // Set inside the timed call but checked after it, so the check adds nothing to the
            // sample. A failed run ends the report, as its time would not be that of the command.
            bool ok = true;
            const double t = secondsOf([&] {
                if (c.runner) {
                    auto out = platform::runProcess("bash", args);
                    ok = out.has_value();
                    keep(out);
                } else {
                    ok = bare.run();
                }
            });
            if (!ok) {
                (void)std::fprintf(stderr, "probe run failed: %s\n", command.text.c_str());
                std::exit(1);
            }
            c.ms.push_back(t * 1e3);
        });
        const std::string key = command.key;
        printRow("probe_ms_" + key, std::string("probe run: ") + command.label, "ms", cases[0].ms);
        printRow("spawn_ms_" + key, std::string("bare posix_spawn + waitpid: ") + command.label,
                 "ms", cases[1].ms);
        printRow("probe_vs_spawn_" + key, std::string("probe / bare spawn, ") + command.label, "x",
                 ratios(cases[0].ms, cases[1].ms));
    }
}

void measurePass(const Plan& plan, const fs::path& work) {
    // Declared first and so destroyed last, after the logger whose file lies in this directory.
    const Scratch dir(work);
    installFakeTools(dir.path() / "bin");
    const std::string logPath = (dir.path() / "log" / "log.log").string();
    // A copy of the installed settings with only the path replaced, so the log file otherwise
    // behaves as configured for the service.
    logging::LogFileSettings settings = logging::installedLogFileSettings;
    settings.filePath = logPath;
    auto file = std::make_unique<logging::RotatingLogFile>(settings);
    // Taken before the pointer is moved into the logger. The move changes the owner and not the
    // object, so the reference holds as long as `log` lives.
    logging::RotatingLogFile& output = *file;
    logging::LevelLogger log(
        std::make_unique<logging::TextFormatter>(logging::installedFormatSettings), std::move(file),
        LogLevel::info);
    const ProcessRunner runner = [](std::string_view program, std::span<const std::string> args) {
        return platform::runProcess(program, args);
    };
    // Entry 0 is lsusb and entry 1 is dmesg, and the code below relies on it. The lambdas hold
    // references to `runner` and `log`, which must outlive the table.
    std::array<SysCalls, 2> table{
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [&] { return getLsUsb(runner, log); }},
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [&] { return getDmesg(runner); }},
    };
    // An untimed first pass fills both prevVal fields; without it the first "nothing changed"
    // sample would log two records. Waiting for the backup pass keeps its work out of the samples.
    runPass(table, log);
    output.waitForBackupPassForTesting();
    if (table[0].prevVal.empty() || table[1].prevVal.empty()) {
        (void)std::fprintf(stderr, "the fake probes gave no output\n");
        std::exit(1);
    }
    BareSpawn lsusb("lsusb -t");
    BareSpawn dmesg("dmesg --level=err,warn,crit,alert,emerg");
    struct Case {
        int kind;  // 0 nothing changed, 1 both outputs changed, 2 two bare spawns
        std::vector<double> ms;
    };
    std::vector<Case> cases{{0, {}}, {1, {}}, {2, {}}};
    interleave(plan.passRounds, cases, [&](Case& c) {
        // The fakes print the same text every time, so emptying prevVal is what makes both outputs
        // count as changed. It happens before the timing and in each round, because the pass fills
        // the fields again.
        if (c.kind == 1) {
            table[0].prevVal.clear();
            table[1].prevVal.clear();
        }
        const double t = secondsOf([&] {
            if (c.kind == 2) {
                keep(lsusb.run() && dmesg.run());
            } else {
                runPass(table, log);
            }
        });
        c.ms.push_back(t * 1e3);
    });
    printRow("pass_ms_same", "whole pass, no output changed (2 probe runs)", "ms", cases[0].ms);
    printRow("pass_ms_changed", "whole pass, both outputs changed (2 probe runs, 2 records)", "ms",
             cases[1].ms);
    printRow("pass_ms_bare", "two bare spawns of the probes' command lines", "ms", cases[2].ms);
    // Both ratios divide by the bare spawns of the same round, so they can be compared with each
    // other.
    printRow("pass_vs_spawn_same", "pass (no change) / two bare spawns", "x",
             ratios(cases[0].ms, cases[2].ms));
    printRow("pass_vs_spawn_changed", "pass (both changed) / two bare spawns", "x",
             ratios(cases[1].ms, cases[2].ms));
}

}  // namespace

// measureProbe comes first, while PATH is still the one the process was started with; measurePass
// puts the fake tools in front of it.
void runProbeSuite(const SuiteContext& context) {
    measureProbe(context.plan);
    measurePass(context.plan, context.work);
}

}  // namespace report
