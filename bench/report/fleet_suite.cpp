// tallowfen-history --fleet over a synthetic collector tree: <root>/<device>/
// log.log for each device, a day of records as the collector stores them
// (the service's layout without the colour sequences), about 30 KB and a
// few changes per device. Measured as a child process: its wall and CPU
// time and peak memory for the whole fleet of each size, and for one device
// picked out of the largest.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_record.hpp"
#include "logging/text_formatter.hpp"
#include "platform/monotonic_now.hpp"
#include "report/child_sample.hpp"
#include "report/names.hpp"
#include "report/rounds.hpp"
#include "report/scratch.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

#ifndef TALLOWFEN_HISTORY_BINARY
#error "TALLOWFEN_HISTORY_BINARY names the tallowfen-history to measure"
#endif

namespace report {
namespace {

namespace fs = std::filesystem;
using bench::printRow;
using bench::ratios;
using logging::LogLevel;
using namespace std::chrono_literals;

std::string deviceName(int i) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "board-%05d", i);
    return name;
}

// lsusb -t of a small board: two root hubs, a hub with a network adapter,
// and a stick on port 3 of the hub when `stick` is set.
std::string usbTree(bool stick) {
    std::string tree =
        "/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n"
        "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n"
        "    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n"
        "        |__ Port 1: Dev 3, If 0, Class=Vendor Specific Class, Driver=lan78xx, 480M\n";
    if (stick) {
        tree += "        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
    }
    return tree;
}

// The kernel's warnings: `lines` lines of about 100 bytes, the first ones
// the same on every device.
std::string kernelList(int device, int lines) {
    std::string out;
    char line[160];
    for (int i = 0; i < lines; ++i) {
        const int n = std::snprintf(
            line, sizeof line,
            i % 3 == 0 ? "[%5d.%06d] usb 1-1.%d: device descriptor read/64, error -71 (board %d)\n"
            : i % 3 == 1 ? "[%5d.%06d] EXT4-fs warning (device mmcblk0p%d): ext4_dx_add_entry: %d\n"
                         : "[%5d.%06d] hwmon hwmon%d: Undervoltage detected! (%d)\n",
            2 + i * 37, (i * 7919) % 1000000, 1 + i % 4, i < 40 ? i : device);
        out.append(line, static_cast<std::size_t>(n));
    }
    return out;
}

// One device's day: a start, its baselines, a stick plugged and unplugged,
// new kernel warnings twice, a restart of the service with its new
// baselines. About 30 KB.
std::string deviceDay(int device, std::chrono::system_clock::time_point day) {
    const logging::TextFormatter formatter(
        {.coloursForced = false, .coloursDisabled = true, .absoluteTime = true});
    std::string out;
    auto t = day + std::chrono::seconds{(device * 7) % 900};
    const auto add = [&](LogLevel level, const std::string& message) {
        out += formatter.format({level, t, message});
        t += 1s;
    };
    const std::string startup =
        "<Startup> Logging system was initialized. Logging level is set to: info";
    add(LogLevel::info, startup);
    add(LogLevel::info, usbTree(false));
    add(LogLevel::info, kernelList(device, 100));
    t += std::chrono::seconds{900 * (4 + device % 20)};
    add(LogLevel::info, usbTree(true));
    t += 900s * 10;
    add(LogLevel::info, kernelList(device, 103));
    t += 900s * 12;
    add(LogLevel::info, usbTree(false));
    t += 900s * 8;
    add(LogLevel::info, kernelList(device, 106));
    t += 900s * 20;
    add(LogLevel::info, startup);
    add(LogLevel::info, usbTree(false));
    add(LogLevel::info, kernelList(device, 106));
    return out;
}

// A collector tree of `devices` devices; returns its size in bytes.
std::uintmax_t makeTree(const fs::path& root, int devices) {
    const auto day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
    std::uintmax_t bytes = 0;
    for (int i = 1; i <= devices; ++i) {
        const fs::path dir = root / deviceName(i);
        fs::create_directories(dir);
        const std::string text = deviceDay(i, day);
        const std::string path = (dir / "log.log").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            (void)std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
        ::close(fd);
        bytes += text.size();
    }
    return bytes;
}

// The tool run as a child, its output to `out`; with no arguments, the
// floor: a child of this process that only runs /bin/true.
ChildSample runTool(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    const auto start = platform::monotonicNow();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
            ::_exit(2);
        }
        std::vector<char*> argv;
        if (args.empty()) {
            argv.push_back(const_cast<char*>("/bin/true"));
        } else {
            argv.push_back(const_cast<char*>(TALLOWFEN_HISTORY_BINARY));
            for (const auto& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return waitFor(child, start, args.empty() ? "/bin/true" : "tallowfen-history --fleet");
}

std::vector<double> column(const std::vector<ChildSample>& samples, double ChildSample::*field,
                           double factor = 1) {
    std::vector<double> v;
    v.reserve(samples.size());
    for (const auto& s : samples) {
        v.push_back(s.*field * factor);
    }
    return v;
}

}  // namespace

void runFleetSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    bench::printSection("A fleet's history at the collector");
    struct Tree {
        int devices;
        std::unique_ptr<Scratch> root;
        std::uintmax_t bytes;
    };
    std::vector<Tree> trees;
    for (const int devices : plan.fleetDevices) {
        auto root = std::make_unique<Scratch>(context.work);
        const std::uintmax_t bytes = makeTree(root->path(), devices);
        trees.push_back({devices, std::move(root), bytes});
    }
    const Tree& largest = trees.back();
    const std::string picked = deviceName(largest.devices / 2);
    struct Case {
        int kind;  // 0..trees-1 a whole tree, trees: one device of the largest, trees+1 floor
        std::vector<ChildSample> samples;
    };
    std::vector<Case> cases;
    for (std::size_t i = 0; i < trees.size() + 2; ++i) {
        cases.push_back({static_cast<int>(i), {}});
    }
    // One run first, so that every round reads the tree from the page cache;
    // its output, kept, is what the timeline of the largest fleet weighs.
    const std::string output = (context.work / "fleet-output").string();
    (void)runTool({"--fleet", largest.root->path().string()}, output);
    const double outputBytes = static_cast<double>(fs::file_size(output));
    fs::remove(output);
    interleave(plan.fleetRounds, cases, [&](Case& c) {
        const auto k = static_cast<std::size_t>(c.kind);
        if (k < trees.size()) {
            c.samples.push_back(runTool({"--fleet", trees[k].root->path().string()}));
        } else if (k == trees.size()) {
            c.samples.push_back(
                runTool({"--fleet", largest.root->path().string(), "--device", picked}));
        } else {
            c.samples.push_back(runTool({}));
        }
    });
    for (std::size_t k = 0; k < trees.size(); ++k) {
        const std::string n = std::to_string(trees[k].devices);
        printRow("fleet_s_" + n, n + " devices' day, whole fleet: wall time", "s",
                 column(cases[k].samples, &ChildSample::wallMs, 1e-3));
        printRow("fleet_cpu_s_" + n, n + " devices' day, whole fleet: CPU time", "s",
                 column(cases[k].samples, &ChildSample::cpuMs, 1e-3));
        printRow("fleet_peak_mib_" + n, n + " devices' day, whole fleet: peak memory", "MiB",
                 column(cases[k].samples, &ChildSample::peakKiB, 1.0 / 1024));
        printRow("fleet_tree_mb_" + n, n + " devices' day: records at the collector", "MB",
                 {static_cast<double>(trees[k].bytes) / 1e6});
    }
    const std::string n = std::to_string(largest.devices);
    printRow("fleet_output_mb", n + " devices' day: the timeline written (text)", "MB",
             {outputBytes / 1e6});
    const Case& one = cases[trees.size()];
    printRow("fleet_one_s", "one device out of " + n + " (--device): wall time", "s",
             column(one.samples, &ChildSample::wallMs, 1e-3));
    printRow("fleet_one_peak_mib", "one device out of " + n + " (--device): peak memory", "MiB",
             column(one.samples, &ChildSample::peakKiB, 1.0 / 1024));
    printRow("fleet_floor_peak_mib", "peak memory of a child running /bin/true (the floor)", "MiB",
             column(cases.back().samples, &ChildSample::peakKiB, 1.0 / 1024));
    if (trees.size() >= 2) {
        const std::size_t a = trees.size() - 2;
        const std::size_t b = trees.size() - 1;
        const std::string span =
            std::to_string(trees[a].devices) + " to " + std::to_string(trees[b].devices);
        printRow("fleet_growth_time", "growth of the wall time, " + span + " devices", "x",
                 ratios(column(cases[b].samples, &ChildSample::wallMs),
                        column(cases[a].samples, &ChildSample::wallMs)));
        printRow("fleet_growth_peak", "growth of the peak memory, " + span + " devices", "x",
                 ratios(column(cases[b].samples, &ChildSample::peakKiB),
                        column(cases[a].samples, &ChildSample::peakKiB)));
    }
}

}  // namespace report
