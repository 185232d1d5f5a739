// tallowfen-history --check as a monitoring system runs it: the one status
// line (state, counts, names, performance data), the details after it, the
// exit status, and nothing on standard error, on a small collector tree at
// a fixed time; the threshold ranges and the -g pattern it counts by.

#include "history/views/check_view.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "history/model/message_pattern.hpp"
#include "history/model/threshold_range.hpp"
#include "tool_run.hpp"

namespace {

using testing_support::DeviceFiles;
using testing_support::record;
using testing_support::startupRecordText;

// A USB tree of one bus with one hub. It stays the same in each record that carries it, so the
// devices differ in their failed probes, kernel lines and heartbeats, not in their trees.
const std::string tree =
    "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
    "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
// This line is in the first kernel record of each started device. dev-kernel logs it again at
// 10:40 together with the over-current line, and the check is expected to count 1 new line, not 2,
// because this one was already known.
const std::string kernel = "[    2.100000] usb 1-1: new high-speed USB device number 2\n";
// The bracketed stamp in front is what the "^usb" pattern cases depend on: the pattern is
// anchored, yet must match this line.
const std::string overCurrent = "[  905.100000] usb 1-1-port2: Over-current change #1\n";
// Times are given in UTC, while the expected output shows them at +01:00, so a heartbeat at
// 10:00:00 appears as 11:00:00+01:00.
std::string heard(std::string_view time) {
    return "2026-03-04T" + std::string(time) + "Z heartbeat\n";
}
// Three records with the same time, startup first, give a device a known tree and kernel list well
// before the window. Later records then count as changes against that state.
std::string started(std::string_view time) {
    return record(time, startupRecordText) + record(time, tree) + record(time, kernel);
}

// At 11:00, the window the last hour: dev-failing's USB probe failed at
// 09:00 and at 10:30; dev-kernel's kernel list has a new line at 10:40;
// dev-silent and "dev|pipe" were last heard long ago.
const std::map<std::string, DeviceFiles> fleet = {
    {"dev-failing",
     {started("08:00:00") + record("09:00:00", "getLsUsb error", "ERRO") +
          record("09:15:00", tree) + record("10:30:00", "getLsUsb error", "ERRO"),
      heard("10:55:00")}},
    {"dev-kernel",
     {started("08:00:00") + record("10:40:00", kernel + overCurrent), heard("10:55:00")}},
    {"dev-ok", {started("08:00:00"), heard("10:55:00")}},
    {"dev-silent", {started("08:00:00"), heard("10:00:00")}},
    {"dev|pipe", {started("08:00:00"), heard("09:00:00")}},
};

// Neither device alerts by default. dev-kernel does have a new kernel line, but without a pattern
// or a kernel option that count has no threshold, so the line reads kernel=1 and the state stays
// OK.
const std::vector<std::string> quiet = {"--device", "dev-ok", "--device", "dev-kernel"};

// One run of the check and what it must give. The name becomes part of the test's name, so it has
// to be unique and made of letters, digits or underscores.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after "--fleet DIR --check"
    // The whole expected standard output. Left empty, it makes the test compare just the state
    // word at the start of the line with the one that belongs to status.
    std::string out;
    // 0 is OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN; the test also uses it as an index into its
    // list of state words.
    int status;
};

// One line per device with a problem, in name order. dev-failing has one failure here, as 10:30
// lies in the window from 10:00 to 11:00 and 09:00 does not. The pipe in a device name is written
// \x7c, because a plain one would start the performance data.
const std::string details =
    "dev-failing: 1 USB probe failure\n"
    "dev-silent: silent, last heard 2026-03-04T11:00:00+01:00\n"
    "dev\\x7cpipe: silent, last heard 2026-03-04T10:00:00+01:00\n";

// Each entry is label=value;warning;critical;minimum;maximum, with unset fields left empty.
// silent=2;0;;0;5 means two silent devices, a warning above 0, no critical range, and at most 5 as
// there are 5 devices.
const std::string perfAll =
    " | silent=2;0;;0;5 probe_failing=1;0;;0;5 kernel=1;;;0;5 unreadable=0;;;0;5 "
    "devices=5;;;0\n";

// Thresholds count devices, not events: from 08:30Z both failures of dev-failing are seen, so its
// detail line says 2 while probe_failing stays 1. With --until 09:30Z the window opens at 08:30Z
// and holds the 09:00 failure alone. "@2:5" alerts inside the range, so 2 silent devices warn,
// whereas a plain "3" lets the same 2 pass. A kernel threshold of "0:0" is broken by one device
// and also brings the kernel count into the status text. A missing device gives UNKNOWN only when
// no warning outranks it.
const std::vector<Case> cases = {
    {"SilentAndFailingAreWarnings",
     {},
     "WARNING - 5 devices: 2 silent (dev-silent, dev\\x7cpipe), 1 with USB probe failures "
     "since 2026-03-04T11:00:00+01:00 (dev-failing)" +
         perfAll + details,
     1},
    {"NothingWrongIsOk", quiet,
     "OK - 2 devices: none silent, none with USB probe failures since "
     "2026-03-04T11:00:00+01:00 | silent=0;0;;0;2 probe_failing=0;0;;0;2 kernel=1;;;0;2 "
     "unreadable=0;;;0;2 devices=2;;;0\n",
     0},
    // Lower case: any case. The stamp is no part of the message, so "^usb"
    // finds it.
    {"PatternInLowerCaseIgnoresCase",
     {"--device", "dev-ok", "--device", "dev-kernel", "-g^usb.*over-current"},
     "WARNING - 2 devices: 1 with new kernel messages matching \"^usb.*over-current\" since "
     "2026-03-04T11:00:00+01:00 (dev-kernel) | silent=0;0;;0;2 probe_failing=0;0;;0;2 "
     "kernel=1;0;;0;2 unreadable=0;;;0;2 devices=2;;;0\n"
     "dev-kernel: 1 new kernel line matching\n",
     1},
    {"PatternWithUpperCaseKeepsIt",
     {"--device", "dev-ok", "--device", "dev-kernel", "--grep=^usb.*OVER-current|nothing"},
     "OK - 2 devices: none silent, none with USB probe failures since "
     "2026-03-04T11:00:00+01:00, none with new kernel messages matching "
     "\"^usb.*OVER-current\\x7cnothing\" since 2026-03-04T11:00:00+01:00 | silent=0;0;;0;2 "
     "probe_failing=0;0;;0;2 kernel=0;0;;0;2 unreadable=0;;;0;2 devices=2;;;0\n",
     0},
    {"CriticalBeatsWarning",
     {"--critical-silent", "1"},
     "CRITICAL - 5 devices: 2 silent (dev-silent, dev\\x7cpipe), 1 with USB probe failures "
     "since 2026-03-04T11:00:00+01:00 (dev-failing) | silent=2;0;1;0;5 probe_failing=1;0;;0;5 "
     "kernel=1;;;0;5 unreadable=0;;;0;5 devices=5;;;0\n" +
         details,
     2},
    {"RangesThatNeverAlert",
     {"--warning-silent", "~:", "--warning-probe-failing=~:"},
     "OK - 5 devices: 2 silent (dev-silent, dev\\x7cpipe), 1 with USB probe failures since "
     "2026-03-04T11:00:00+01:00 (dev-failing) | silent=2;~:;;0;5 probe_failing=1;~:;;0;5 "
     "kernel=1;;;0;5 unreadable=0;;;0;5 devices=5;;;0\n" +
         details,
     0},
    {"InsideRange", {"--warning-probe-failing", "~:", "--warning-silent", "@2:5"}, "", 1},
    {"KernelThresholdWithoutPattern",
     {"--warning-probe-failing", "~:", "--warning-silent", "3", "--critical-kernel", "0:0"},
     "CRITICAL - 5 devices: 2 silent (dev-silent, dev\\x7cpipe), 1 with USB probe failures "
     "since 2026-03-04T11:00:00+01:00 (dev-failing), 1 with new kernel messages since "
     "2026-03-04T11:00:00+01:00 (dev-kernel) | silent=2;3;;0;5 probe_failing=1;~:;;0;5 "
     "kernel=1;;0:0;0;5 unreadable=0;;;0;5 devices=5;;;0\n"
     "dev-failing: 1 USB probe failure\n"
     "dev-kernel: 1 new kernel line\n"
     "dev-silent: silent, last heard 2026-03-04T11:00:00+01:00\n"
     "dev\\x7cpipe: silent, last heard 2026-03-04T10:00:00+01:00\n",
     2},
    {"WiderWindowCountsEveryFailure",
     {"--device", "dev-failing", "--since", "2026-03-04T08:30:00Z"},
     "WARNING - 1 device: 1 with USB probe failures since 2026-03-04T09:30:00+01:00 "
     "(dev-failing) | silent=0;0;;0;1 probe_failing=1;0;;0;1 kernel=0;;;0;1 "
     "unreadable=0;;;0;1 devices=1;;;0\n"
     "dev-failing: 2 USB probe failures\n",
     1},
    // Without --since, the hour up to --until.
    {"UntilAloneEndsTheHour",
     {"--device", "dev-failing", "--until", "2026-03-04T09:30:00Z"},
     "WARNING - 1 device: 1 with USB probe failures since 2026-03-04T09:30:00+01:00 "
     "(dev-failing) | silent=0;0;;0;1 probe_failing=1;0;;0;1 kernel=0;;;0;1 "
     "unreadable=0;;;0;1 devices=1;;;0\n"
     "dev-failing: 1 USB probe failure\n",
     1},
    {"MissingDeviceIsUnknown", {"--device", "dev-ok", "--device", "dev-gone"}, "", 3},
    {"MissingDeviceDoesNotHideAWarning", {"--device", "dev-silent", "--device", "dev-gone"}, "", 1},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own; it exists to hand a Case to the parameterized test.
class Check : public testing::TestWithParam<Case> {};

TEST_P(Check, SaysOneStateAndItsExitStatus) {
    const Case& c = GetParam();
    // DIR is a placeholder for the scratch tree's path, which is not known until the tree has been
    // made.
    std::vector<std::string> args = {"--fleet", "DIR", "--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = testing_support::runOnTree(fleet, args, "11:00:00");
    if (c.out.empty()) {
        // The order must follow the exit statuses 0 to 3. The lookup uses at(), so a case with a
        // status outside that range throws instead of reading past the array.
        constexpr std::array<std::string_view, 4> states = {"OK - ", "WARNING - ", "CRITICAL - ",
                                                            "UNKNOWN - "};
        EXPECT_TRUE(run.out.starts_with(states.at(static_cast<std::size_t>(c.status)))) << run.out;
    } else {
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
}

// The last argument names each instance after its case, so a failure reads
// Fleet/Check.SaysOneStateAndItsExitStatus/NothingWrongIsOk instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Fleet, Check, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Whatever cannot be read, and a command line that cannot be, is UNKNOWN: one
// status line, exit status 3, nothing on standard error.
TEST(CheckUnknown, OneLineAndExitThree) {
    struct Unknown {
        std::vector<std::string> args;
        // The expected status line without performance data or newline. It may contain DIR, which
        // the loop replaces with the real path before comparing.
        std::string line;
    };
    // --critical-kernel comes last in its row so that nothing is left to serve as its value. In
    // the regular expression row the C library's message holds one backslash, which the status
    // line shows escaped as two. The last three rows have sound command lines and fail on the tree
    // itself: a path that does not exist, a directory without devices, and a device whose log
    // cannot be read.
    const std::vector<Unknown> unknowns = {
        {{"--fleet", "DIR", "--check", "--warning-silent", "5:1"},
         "UNKNOWN - --warning-silent: not a threshold range: \"5:1\": its start is above its end "
         "(tallowfen-history --help tells how it is used)"},
        {{"--fleet", "DIR", "--check", "--critical-kernel"},
         "UNKNOWN - --critical-kernel needs a value (tallowfen-history --help tells how it is "
         "used)"},
        {{"--fleet", "DIR", "--check", "-g", "(usb"},
         "UNKNOWN - -g/--grep: not a regular expression: \"(usb\": Unmatched ( or \\\\( "
         "(tallowfen-history --help tells how it is used)"},
        {{"--check", "--json", "--fleet", "DIR"},
         "UNKNOWN - --json does not go with --check (tallowfen-history --help tells how it is "
         "used)"},
        {{"--check", "--prometheus", "--fleet", "DIR"},
         "UNKNOWN - --check and --prometheus are two views: give one of them "
         "(tallowfen-history --help tells how it is used)"},
        {{"--check", "--fleet", "DIR/none"}, "UNKNOWN - open DIR/none: no such file or directory"},
        {{"--check", "--fleet", "DIR/empty"}, "UNKNOWN - no device directories in DIR/empty"},
        {{"--check", "--fleet", "DIR", "--device", "broken"},
         "UNKNOWN - 1 device: 1 not read whole (broken)"},
    };
    for (const Unknown& u : unknowns) {
        std::string root;
        // The empty fleet leaves the tree to the callback, which runs before the check does. It
        // makes log.log a directory, so reading it as a file fails even for root, where permission
        // bits would not stop the read.
        const auto run = testing_support::runOnTree(
            {}, u.args, "11:00:00", [&root](const testing_support::ScratchDir& dir) {
                // Kept in a string outside the callback, since the expected line is built after
                // the run has returned.
                root = dir.path();
                ::mkdir((dir / "empty").c_str(), 0755);
                ::mkdir((dir / "broken").c_str(), 0755);
                ::mkdir((dir / "broken/log.log").c_str(), 0755);
            });
        std::string line = u.line;
        // The search goes on after the inserted path, not at its start. If the path itself
        // contained "DIR", searching it again would replace text inside it without end.
        for (std::size_t at = line.find("DIR"); at != std::string::npos;
             at = line.find("DIR", at + root.size())) {
            line.replace(at, 3, root);
        }
        // Cuts at the performance data or at the first newline, whichever comes first. A missing "
        // |" gives npos, the largest value, so min then picks the newline.
        EXPECT_EQ(run.out.substr(0, std::min(run.out.find(" |"), run.out.find('\n'))), line)
            << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 3);
    }
}

// Many devices that need attention: five names on the status line, fifty
// lines of details, and how many more.
TEST(CheckDetails, AreBounded) {
    std::map<std::string, DeviceFiles> many;
    for (int i = 0; i < 60; ++i) {
        // The leading zero makes name order equal number order; without it "dev-9" would sort
        // after "dev-10" and the names expected below would be wrong. A last heartbeat two hours
        // before the run makes all of them silent.
        many[(i < 10 ? "dev-0" : "dev-") + std::to_string(i)] = {started("08:00:00"),
                                                                 heard("09:00:00")};
    }
    const auto run = testing_support::runOnTree(many, {"--fleet", "DIR", "--check"}, "11:00:00");
    // Five names and "55 more" add up to 60. The limit shortens the text alone: the count and the
    // performance data still cover all devices.
    EXPECT_TRUE(run.out.starts_with(
        "WARNING - 60 devices: 60 silent (dev-00, dev-01, dev-02, dev-03, dev-04 and 55 more) | "
        "silent=60;0;;0;60 "))
        << run.out;
    // One status line, 50 detail lines and the closing "and 10 more" make 52.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 50 + 1);
    EXPECT_TRUE(
        run.out.ends_with("dev-49: silent, last heard 2026-03-04T10:00:00+01:00\n"
                          "and 10 more\n"))
        << run.out;
    EXPECT_EQ(run.status, 1);
}

TEST(ThresholdRanges, AlertAsMonitoringPluginsDo) {
    struct Row {
        const char* range;
        double value;
        bool alerts;
    };
    // A bare "10" means 0 to 10, so -1 alerts as well as 11. "10:" has no upper end and "~:10" no
    // lower one. Both ends belong to the range: 10 is fine for "10", while "@10:20", which alerts
    // inside, does so at 10 and at 20.
    for (const Row& row : std::vector<Row>{{"10", -1, true},
                                           {"10", 0, false},
                                           {"10", 10, false},
                                           {"10", 11, true},
                                           {"10:", 9.5, true},
                                           {"10:", 1e9, false},
                                           {"~:10", -1e9, false},
                                           {"~:10", 10.5, true},
                                           {"10:20", 9, true},
                                           {"10:20", 15, false},
                                           {"10:20", 21, true},
                                           {"@10:20", 10, true},
                                           {"@10:20", 20, true},
                                           {"@10:20", 21, false},
                                           {"-5:-1", -3, false},
                                           {"0", 0, false},
                                           {"0", 1, true},
                                           {"~:", 1e9, false}}) {
        const auto range = history::ThresholdRange::parse(row.range);
        // An assertion, not an expectation, because the next lines dereference the result. A range
        // that fails to parse therefore ends the test and skips the remaining rows.
        ASSERT_TRUE(range) << row.range;
        EXPECT_EQ(range->alerts(row.value), row.alerts) << row.range << " " << row.value;
        // The text must come back as it was given, since the performance data repeats it, as in
        // silent=2;~:;;0;5.
        EXPECT_EQ(range->text(), row.range);
    }
    // Among these, "20:10" has its ends reversed, "1e999" overflows a double, "10 " has a trailing
    // space, and "nan" is something number parsers may accept though no value can be compared with
    // it.
    for (const char* bad : {"", "@", ":10", "x", "10:y", "20:10", "1e999", "10 ", "~10", "nan"}) {
        EXPECT_FALSE(history::ThresholdRange::parse(bad)) << bad;
    }
}

TEST(MessagePatterns, ExtendedAndCaseBlindWhenAllLowerCase) {
    struct Row {
        const char* pattern;
        // A view with its own length, so that a message can go on past a NUL byte; a plain C
        // string would end there.
        std::string_view message;
        bool matches;
    };
    using namespace std::string_view_literals;
    // The "b.d" message is split into two literals because the d is a hex digit and would
    // otherwise be read as part of the \xfe escape. The dot has to match that byte although it is
    // not valid UTF-8. The last row checks that an empty message is no match for "x".
    for (const Row& row :
         std::vector<Row>{{"over-current", "usb 1-1-port2: over-current change", true},
                          {"over-current", "usb 1-1-port2: Over-Current change", true},
                          {"Over-Current", "usb 1-1-port2: over-current change", false},
                          {"Over-Current", "usb 1-1-port2: Over-Current change", true},
                          {"^usb (1|2)-1:", "usb 2-1: reset", true},
                          {"^usb (1|2)-1:", "hub usb 2-1: reset", false},
                          {"error -7[0-9]$", "device descriptor read/64, error -71", true},
                          // Bytes that are not text, and a NUL, are matched as they are.
                          {"b.d",
                           "a\xff b\xfe"
                           "d"sv,
                           true},
                          {"after", "before\0after"sv, true},
                          {"x", "", false}}) {
        const auto pattern = history::MessagePattern::compile(row.pattern);
        ASSERT_TRUE(pattern) << row.pattern;
        EXPECT_EQ(pattern->matches(row.message), row.matches)
            << row.pattern << " on " << row.message;
    }
    // An unclosed group and an unclosed repeat count must be refused when compiled, so that a bad
    // pattern is reported and not taken as one that matches nothing.
    EXPECT_FALSE(history::MessagePattern::compile("(usb"));
    EXPECT_FALSE(history::MessagePattern::compile("a{1"));
}

}  // namespace
