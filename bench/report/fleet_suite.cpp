// tallowfen-history --fleet --json over synthetic collector trees
// (fleet_tree.hpp) of 1,000 to 1,000,000 devices, against the floor of reading
// the same files (fleet_floor.hpp). The tool runs as a child with its output
// on /dev/null: wall and CPU time, and its own peak memory (child_sample.hpp);
// the floor runs in this process. Cases interleaved per round, the trees in
// the page cache (each read once first). Also: the peak memory of the other
// two views (--summary, --warnings) on the largest trees, one device picked
// out of the largest tree with --device, and a child running /bin/true, the
// least peak a program can show.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "report/child_sample.hpp"
#include "report/fleet_floor.hpp"
#include "report/fleet_tree.hpp"
#include "report/names.hpp"
#include "report/rounds.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

#ifndef TALLOWFEN_HISTORY_BINARY
#error "TALLOWFEN_HISTORY_BINARY names the tallowfen-history to measure"
#endif

namespace report {
namespace {

namespace fs = std::filesystem;
using bench::printRow;
using bench::printSeries;
using bench::ratios;

std::vector<std::string> fleetCommand(const FleetTree& tree) {
    return {TALLOWFEN_HISTORY_BINARY, "--fleet", tree.root.string(), "--json"};
}

// The views besides the timeline, as a person runs them.
struct View {
    std::string_view key;  // of the rows
    std::string_view option;
};
// Static storage matters here: the view cases below keep pointers to these elements.
constexpr View otherViews[] = {{"summary", "--summary"}, {"warnings", "--warnings"}};

std::vector<std::string> viewCommand(const FleetTree& tree, const View& view) {
    return {TALLOWFEN_HISTORY_BINARY, "--fleet", tree.root.string(), std::string(view.option)};
}

// Picks one field out of the samples, in their order. `factor` converts the unit: 1e-3 turns
// milliseconds into seconds, 1.0 / 1024 turns KiB into MiB.
std::vector<double> column(const std::vector<ChildSample>& samples, double ChildSample::*field,
                           double factor = 1) {
    std::vector<double> v;
    v.reserve(samples.size());
    for (const auto& s : samples) {
        v.push_back(s.*field * factor);
    }
    return v;
}

// 100000 as "100,000".
std::string devicesName(int devices) {
    const std::string digits = std::to_string(devices);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. "1000000" gets
        // one before index 1 (six left) and one before index 4 (three left): "1,000,000". The test
        // for `i > 0` keeps "100000", with six digits at index 0, from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

}  // namespace

// Prepares the trees, runs each command once to warm the page cache, then measures in rounds and
// prints. The order of `cases` ties measuring to printing, since the rows find their samples by
// index. The other views are measured in rounds of their own after the main ones, and only on
// trees that are large enough.
void runFleetSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    bench::printSection("A fleet's history at the collector (--fleet --json)");
    std::vector<FleetTree> trees;
    for (const int devices : plan.fleetDevices) {
        trees.push_back(fleetTree(context.kept / "fleet-trees", devices));
    }
    // A reference into `trees`, so the vector must not grow from here on. It also needs
    // `plan.fleetDevices` to be non-empty and in ascending order.
    const FleetTree& largest = trees.back();
    // A device from the middle of the numbering: number 500,000 in a tree of 1,000,000.
    const std::string picked = fleetDeviceName(largest.devices / 2);

    // Every tree read once by both first, so that the rounds read them from
    // the page cache; the smallest's timeline kept to weigh it.
    const std::string output = (context.work / "fleet-output").string();
    (void)runProgram(fleetCommand(trees.front()), output);
    // The size is taken and the file removed before the rounds start; the measured runs write to
    // /dev/null.
    const double outputBytes = static_cast<double>(fs::file_size(output));
    fs::remove(output);
    for (const auto& tree : trees) {
        (void)runProgram(fleetCommand(tree));
        (void)readFleetFloor(tree.root);
    }

    struct Case {
        // Also selects what to run. With three trees, 0 to 2 are trees, 3 is the --device run on
        // the largest tree and 4 is /bin/true.
        std::size_t tree;  // trees.size(): --device; trees.size() + 1: /bin/true
        bool floor;
        std::vector<ChildSample> samples;
    };
    // The order is fixed: tree k has the tool at 2k and the floor at 2k + 1, then come --device
    // and, last, /bin/true. Three trees make eight cases, with --device at index 6. A case added
    // in between would shift the indexes used by the rows below.
    std::vector<Case> cases;
    for (std::size_t k = 0; k < trees.size(); ++k) {
        cases.push_back({k, false, {}});
        cases.push_back({k, true, {}});
    }
    cases.push_back({trees.size(), false, {}});
    cases.push_back({trees.size() + 1, false, {}});
    interleave(plan.fleetRounds, cases, [&](Case& c) {
        if (c.tree < trees.size() && c.floor) {
            const FloorRead read = readFleetFloor(trees[c.tree].root);
            // The floor runs in this process, so it has no CPU time or peak of its own. The zeros
            // are placeholders, and only the wall time of these samples may be printed.
            c.samples.push_back({read.seconds * 1e3, 0, 0});
        } else if (c.tree < trees.size()) {
            c.samples.push_back(runProgram(fleetCommand(trees[c.tree])));
        } else if (c.tree == trees.size()) {
            // A copy of the command for the largest tree, so this run differs from that tree's own
            // case only by the added option.
            auto command = fleetCommand(largest);
            command.insert(command.end(), {"--device", picked});
            c.samples.push_back(runProgram(command));
        } else {
            c.samples.push_back(runProgram({"/bin/true"}));
        }
    });

    for (std::size_t k = 0; k < trees.size(); ++k) {
        const FleetTree& tree = trees[k];
        // Row keys carry the plain number and the readable names the one with commas, so a tree of
        // 1,000 devices has keys ending in "_1000" and text starting "1,000 devices".
        const std::string n = std::to_string(tree.devices);
        const std::string name = devicesName(tree.devices) + " devices";
        const auto& tool = cases[2 * k].samples;
        const auto& floor = cases[2 * k + 1].samples;
        printRow("fleet_tree_mb_" + n,
                 name + ": records at the collector (" + std::to_string(tree.withBackup) +
                     " devices with a compressed backup)",
                 "MB", {static_cast<double>(tree.recordBytes) / 1e6});
        printRow("fleet_s_" + n, name + ": tallowfen-history --fleet --json, wall time", "s",
                 column(tool, &ChildSample::wallMs, 1e-3));
        printRow("fleet_cpu_s_" + n, name + ": tallowfen-history, CPU time", "s",
                 column(tool, &ChildSample::cpuMs, 1e-3));
        printRow("fleet_peak_mib_" + n, name + ": tallowfen-history, peak memory (its VmHWM)",
                 "MiB", column(tool, &ChildSample::peakKiB, 1.0 / 1024));
        printRow("fleet_floor_s_" + n, name + ": floor, the files read and inflated by two threads",
                 "s", column(floor, &ChildSample::wallMs, 1e-3));
        // The ratio needs no unit conversion, as both columns are in milliseconds.
        printRow("fleet_vs_floor_" + n, name + ": tallowfen-history / floor, wall time", "x",
                 ratios(column(tool, &ChildSample::wallMs), column(floor, &ChildSample::wallMs)));
        printSeries("fleet_tool", tree.devices, column(tool, &ChildSample::wallMs, 1e-3));
        printSeries("fleet_floor", tree.devices, column(floor, &ChildSample::wallMs, 1e-3));
    }
    // Compares each tree with the one before it, tool against tool, so the floor's cases at odd
    // indexes are left out. With a single tree there is nothing to compare and no row is printed.
    for (std::size_t k = 1; k < trees.size(); ++k) {
        const auto& a = cases[2 * (k - 1)].samples;
        const auto& b = cases[2 * k].samples;
        const std::string span =
            devicesName(trees[k - 1].devices) + " to " + devicesName(trees[k].devices) + " devices";
        // The step to the largest tree has a fixed key, which stays the same whatever sizes the
        // plan holds. Earlier steps add the device count of their smaller tree to the key to stay
        // distinct.
        const bool last = k + 1 == trees.size();
        printRow(last ? std::string("fleet_growth_time")
                      : numbered("fleet_growth_time_", trees[k - 1].devices),
                 "growth of the wall time, " + span, "x",
                 ratios(column(b, &ChildSample::wallMs), column(a, &ChildSample::wallMs)));
        printRow(last ? std::string("fleet_growth_peak")
                      : numbered("fleet_growth_peak_", trees[k - 1].devices),
                 "growth of the peak memory, " + span, "x",
                 ratios(column(b, &ChildSample::peakKiB), column(a, &ChildSample::peakKiB)));
    }
    // The other views' peaks, where memory could grow with the fleet.
    struct ViewCase {
        std::size_t tree;
        // Points into `otherViews`, so copying a case copies no text.
        const View* view;
        std::vector<ChildSample> samples;
    };
    std::vector<ViewCase> views;
    for (std::size_t k = 0; k < trees.size(); ++k) {
        // Trees below the plan's threshold get no view cases; if none reaches it, `views` stays
        // empty and the loop below prints nothing.
        if (trees[k].devices >= plan.fleetViewsFrom) {
            for (const View& view : otherViews) {
                views.push_back({k, &view, {}});
            }
        }
    }
    // These runs go to /dev/null like the timeline's, so writing the output to a disk plays no
    // part in the times.
    interleave(plan.fleetViewRounds, views, [&](ViewCase& c) {
        c.samples.push_back(runProgram(viewCommand(trees[c.tree], *c.view)));
    });
    for (const ViewCase& c : views) {
        const FleetTree& tree = trees[c.tree];
        const std::string what = devicesName(tree.devices) + " devices: tallowfen-history " +
                                 std::string(c.view->option);
        // The view's key keeps the rows of one tree apart: "summary" gives keys starting
        // "fleet_summary_s_" and "fleet_summary_peak_mib_".
        const std::string key = "fleet_" + std::string(c.view->key);
        printRow(numbered(key + "_s_", tree.devices), what + ", wall time", "s",
                 column(c.samples, &ChildSample::wallMs, 1e-3));
        printRow(numbered(key + "_peak_mib_", tree.devices), what + ", peak memory (its VmHWM)",
                 "MiB", column(c.samples, &ChildSample::peakKiB, 1.0 / 1024));
    }

    const std::string of = "one device out of " + devicesName(largest.devices) + " (--device)";
    // The first case after the pairs of tool and floor, which is the --device run.
    const auto& one = cases[2 * trees.size()].samples;
    printRow("fleet_one_s", of + ": wall time", "s", column(one, &ChildSample::wallMs, 1e-3));
    printRow("fleet_one_peak_mib", of + ": peak memory", "MiB",
             column(one, &ChildSample::peakKiB, 1.0 / 1024));
    // Uses the smallest tree, the only one whose output was written to a file; the size is in
    // millions of bytes, not MiB.
    printRow("fleet_output_mb_" + std::to_string(trees.front().devices),
             devicesName(trees.front().devices) + " devices: the timeline written (JSON)", "MB",
             {outputBytes / 1e6});
    // /bin/true was added last, so `cases.back()` finds it whatever the number of trees.
    printRow("fleet_true_peak_mib",
             "peak memory of a child running /bin/true, measured the same way", "MiB",
             column(cases.back().samples, &ChildSample::peakKiB, 1.0 / 1024));
}

}  // namespace report
