// tallowfen-history --fleet on small collector trees: a directory per device
// holding records as the collector stores them (the service's layout without
// the colour sequences). The exact timeline across devices, --device, and
// what a damaged or missing device directory, a hostile name and a missing
// temporary directory give.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "file_test_support.hpp"
#include "fixed_zone.hpp"
#include "history/history_tool.hpp"
#include "history/options.hpp"
#include "logging/text_formatter.hpp"
#include "platform/file_system.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using logging::LogLevel;
using testing_support::EnvGuard;
using testing_support::FaultFileSystem;
using testing_support::Op;
using testing_support::ScratchDir;

namespace {

// Midnight UTC. Times are counted from here in UTC, and the device's zone comes in when a stamp is
// written.
const sys_seconds day = sys_days{2026y / 3 / 4};

const std::string startupText =
    "<Startup> Logging system was initialized. Logging level is set to: info";
const std::string tree =
    "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
    "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
// Goes behind the tree, never alone: its indent places it under the hub on Port 2, which makes its
// path 1-2.3.
const std::string stick =
    "        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";

// A minute may be 0 and may repeat; two records of one minute keep the order they are listed in.
struct Rec {
    int minute;  // after 09:00 UTC
    std::string message;
};

// Records as the collector stores them, in the device's zone `tz`.
std::string records(const char* tz, const std::vector<Rec>& recs) {
    // Has to be in place before a stamp is formatted, as the formatter writes local time. The sign
    // in TZ is the POSIX one, counted westwards: "<+01>-1" is one hour ahead of UTC.
    const EnvGuard zone("TZ", tz);
    const logging::TextFormatter formatter({.coloursForced = false, .absoluteTime = true});
    std::string out;
    for (const Rec& rec : recs) {
        // The day, nine hours and the minute: 30 is 09:30 UTC, which a device on "<+01>-1" stamps
        // as 10:30+01:00.
        const auto time = time_point_cast<system_clock::duration>(day + 9h + minutes{rec.minute});
        out += formatter.format({LogLevel::info, time, rec.message});
    }
    return out;
}

// Three devices: board-a on UTC+1 plugs a stick at 09:30 UTC; board-b on UTC
// starts at 09:10 and unplugs a stick at 09:20; board-ccc only starts.
const std::string boardA = records("<+01>-1", {{0, startupText}, {0, tree}, {30, tree + stick}});
// The stick is in the first tree, so it belongs to the baseline, and the tree without it at 09:20
// gives a removal.
const std::string boardB = records("UTC0", {{10, startupText}, {10, tree + stick}, {20, tree}});
// Without a tree there is no baseline to show: this log gives a single restart entry, which keeps
// the cases about names short.
const std::string boardC = records("UTC0", {{5, startupText}});

// The content may be left out, as for a directory.
struct File {
    std::string path;  // under the scratch directory; a trailing "/" makes a directory
    std::string content = {};
};

// Filled by position, with the fields that a plain successful case does not need at the end. The
// last one is compared with the end of a path, so a directory's name is enough.
struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> args;  // "DIR" stands for the scratch directory
    std::string out;
    std::string err = {};  // "DIR" for the scratch directory
    int status = 0;
    std::string unreadable = {};  // a file whose opening fails with EACCES
};

// The text file lies beside the devices to show that a plain file in the root is no device and no
// error. The longest name, board-ccc, makes the column 9 wide.
const std::vector<File> threeBoards = {
    {"fleet/board-a/log.log", boardA},
    {"fleet/board-b/log.log", boardB},
    {"fleet/board-ccc/log.log", boardC},
    {"fleet/notes.txt", "not a device"},
};

// The first list is taken by value, so the shared threeBoards stays as it is for the other cases.
std::vector<File> with(std::vector<File> files, const std::vector<File>& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// "<stamp>  <device, filled to width>  ": the start of an entry's first line.
std::string at(const std::string& stamp, const std::string& device, std::size_t width) {
    // The width must not be less than the name's length: the difference is unsigned and would wrap
    // to a huge count. With 9, "board-a" gets two spaces to fill and two more as the gap.
    return stamp + "  " + device + std::string(width - device.size(), ' ') + "  ";
}

// This and the next texts begin behind the device column, so that at() in front of one makes a
// whole entry.
const std::string plugged =
    "usb      1 device added (1 interface)\n"
    "  + 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n";
const std::string unplugged =
    "usb      1 device removed (1 interface)\n"
    "  - 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n";
const std::string started = "restart  the service started\n";
// The hub and the stick are the 2 devices; the bus is listed but not counted. The paths are filled
// to the five characters of 1-2.3.
const std::string bBaseline =
    "usb      baseline after the first start: 2 devices (2 interfaces) on 1 bus\n"
    "  = usb1   Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
    "  = 1-2    Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n"
    "  = 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n";
// The stamps are in the reader's zone, which runCase sets to one hour ahead. For board-a that is
// also the zone it wrote in; board-b and board-ccc wrote in UTC, so their 09:10 and 09:05 have to
// come out as 10:10 and 10:05.
const std::string a0 = "2026-03-04T10:00:00+01:00";
const std::string a30 = "2026-03-04T10:30:00+01:00";
const std::string b10 = "2026-03-04T10:10:00+01:00";
const std::string b20 = "2026-03-04T10:20:00+01:00";
const std::string c5 = "2026-03-04T10:05:00+01:00";

// Two boards whose power supplies flap, and whose SD card slots complain,
// each under its own uptime stamps.
const std::string sdA = "[    1.500000] mmc0: error -110 whilst initialising SD card\n";
// Differs from sdA in the uptime alone, so the two boards' lines are one message in the warnings.
const std::string sdB = "[    2.700000] mmc0: error -110 whilst initialising SD card\n";
// The caller fills the uptime to 12 characters, as in "  905.100000", the width the kernel pads
// its stamps to.
std::string undervoltage(const std::string& uptime) {
    return "[" + uptime + "] hwmon hwmon1: Undervoltage detected!\n";
}
// A kernel record holds the whole list so far, so the earlier lines are written again; left out,
// they would count as gone. New in board-a's last record is the line of 1805 seconds alone.
const std::vector<File> flappingBoards = {
    {"flap/board-a/log.log",
     records("<+01>-1", {{0, startupText},
                         {0, sdA},
                         {15, sdA + undervoltage("  905.100000")},
                         {30, sdA + undervoltage("  905.100000") + undervoltage(" 1805.100000")}})},
    {"flap/board-b/log.log",
     records("UTC0", {{10, startupText}, {10, sdB}, {25, sdB + undervoltage(" 1200.000000")}})},
};
// The message without stamp and newline, as the warnings and a folded repeat show it.
const std::string under = "hwmon hwmon1: Undervoltage detected!";
const std::string sdMessage = "mmc0: error -110 whilst initialising SD card";

// The device column is as wide as the longest name among the devices asked for, in its escaped
// form: "dev\x1b[2J\xff" takes 14. Past the cap of 32 it is an ellipsis and the last 31
// characters. The warnings' second line is set in by 70: two stamps of 25, COUNT of 5 and DEVICES
// of 7, each with a gap of 2. Their table uses the reader's zone, their JSON the zone the device
// wrote in. A device asked for twice is read once, and --until includes its own minute. Status 1
// goes with whatever could be read.
const std::vector<Case> cases = {
    {"OneTimelineInTimeOrderAcrossDevicesAndZones",
     threeBoards,
     {"--fleet", "DIR/fleet"},
     at(a0, "board-a", 9) + started + at(a0, "board-a", 9) +
         "usb      baseline after the first start: 1 device (1 interface) on 1 bus\n"
         "  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
         "  = 1-2   Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n" +
         at(c5, "board-ccc", 9) + started + at(b10, "board-b", 9) + started +
         at(b10, "board-b", 9) + bBaseline + at(b20, "board-b", 9) + unplugged +
         at(a30, "board-a", 9) + plugged},
    {"RepeatsAreFoldedPerDevice",
     flappingBoards,
     {"--fleet", "DIR/flap"},
     at(a0, "board-a", 7) + started + at(a0, "board-a", 7) +
         "kernel   baseline after the first start: 1 line\n  = " + sdA + at(b10, "board-b", 7) +
         started + at(b10, "board-b", 7) + "kernel   baseline after the first start: 1 line\n  = " +
         sdB + at("2026-03-04T10:15:00+01:00", "board-a", 7) + "kernel   1 new line\n  + " +
         undervoltage("  905.100000") + at("2026-03-04T10:25:00+01:00", "board-b", 7) +
         "kernel   1 new line\n  + " + undervoltage(" 1200.000000") + at(a30, "board-a", 7) +
         "kernel   1 new line\n  + again (2nd time since 2026-03-04T10:15:00+01:00): " + under +
         "\n"},
    {"WarningsNameTheirDevices",
     flappingBoards,
     {"--fleet", "DIR/flap", "--warnings"},
     // In the reader's zone, whatever zone each device wrote in.
     "FIRST SEEN                 LAST SEEN                  COUNT  DEVICES  MESSAGE\n"
     "2026-03-04T10:00:00+01:00  2026-03-04T10:10:00+01:00      2        2  " +
         sdMessage + "\n" + std::string(70, ' ') + "first on board-a; on board-a, board-b\n" +
         "2026-03-04T10:15:00+01:00  2026-03-04T10:30:00+01:00      3        2  " + under + "\n" +
         std::string(70, ' ') + "first on board-a; on board-a, board-b\n"},
    {"WarningsJsonWithinTheWindow",
     flappingBoards,
     {"--fleet", "DIR/flap", "--warnings", "--json", "--since", "2026-03-04T09:20:00Z"},
     "{\"kind\":\"warning\",\"message\":\"" + under +
         "\",\"first_seen\":\"2026-03-04T09:25:00Z\",\"first_seen_utc\":\"2026-03-04T09:25:00Z\","
         "\"last_seen\":\"2026-03-04T10:30:00+01:00\",\"last_seen_utc\":\"2026-03-04T09:30:00Z\","
         "\"snapshot_count\":2,\"device_count\":2,\"first_device\":\"board-b\",\"devices\":["
         "\"board-a\","
         "\"board-b\"]}\n"},
    {"DevicesPickedByName",
     threeBoards,
     {"--fleet", "DIR/fleet", "--since", "2026-03-04T09:15:00Z", "--device", "board-b",
      "--device=board-a", "--device", "board-b"},
     at(b20, "board-b", 7) + unplugged + at(a30, "board-a", 7) + plugged},
    {"JsonNamesTheDevice",
     threeBoards,
     {"--json", "--device", "board-a", "--since=2026-03-04T09:15:00Z", "--fleet", "DIR/fleet"},
     "{\"time\":\"2026-03-04T10:30:00+01:00\",\"utc\":\"2026-03-04T09:30:00Z\",\"device\":\"board-"
     "a\",\"kind\":\"usb-change\","
     R"("across_restart":false,"usb_removed":[],"usb_added":[{"path":"1-2.3","dev":4,"speed":"480M",)"
     R"("interfaces":[{"if":0,"class":"Mass Storage","driver":"usb-storage"}]}],)"
     R"("buses_removed":[],"buses_added":[]})"
     "\n"},
    {"ADeviceNotThereIsReportedAndTheOthersRead",
     threeBoards,
     {"--fleet", "DIR/fleet", "--until", "2026-03-04T09:20:00Z", "--device", "board-b", "--device",
      "board-z"},
     at(b10, "board-b", 7) + started + at(b10, "board-b", 7) + bBaseline + at(b20, "board-b", 7) +
         unplugged,
     "tallowfen-history: no device board-z in DIR/fleet\n",
     1},
    {"DamagedDeviceDirectoriesAreReportedAndTheOthersRead",
     with(threeBoards, {{"fleet/board-0-empty/"}, {"fleet/board-1-locked/log.log", boardB}}),
     {"--fleet", "DIR/fleet", "--since", "2026-03-04T09:15:00Z"},
     // The column is as wide as the longest name, read or not.
     at(b20, "board-b", 14) + unplugged + at(a30, "board-a", 14) + plugged,
     // An empty directory is a device with nothing recorded yet.
     "tallowfen-history: open DIR/fleet/board-1-locked: permission denied\n",
     1,
     "board-1-locked"},
    {"HostileNamesAreShownSafelyAndNeverLeaveTheRoot",
     {{"fleet/.._.._x/log.log", boardC},
      {"fleet/dev\x1b[2J\xff/log.log", boardC},
      {"outside/log.log", boardA}},
     {"--fleet", "DIR/fleet", "--device", "../outside", "--device", ".._.._x", "--device",
      "dev\x1b[2J\xff"},
     at(c5, ".._.._x", 14) + started + at(c5, "dev\\x1b[2J\\xff", 14) + started,
     "tallowfen-history: no device ../outside in DIR/fleet\n",
     1},
    {"TheColumnFitsTheLongestNameAndEveryTimeShownInUtc",
     {{"fleet/board-a/log.log", boardA}, {"fleet/rack-3-shelf-2-board-17/log.log", boardC}},
     {"--fleet", "DIR/fleet", "--utc", "--until", "2026-03-04 09:05"},
     "2026-03-04T09:00:00Z  board-a" + std::string(16, ' ') + "  " + started +
         "2026-03-04T09:00:00Z  board-a" + std::string(16, ' ') +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n"
         "  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
         "  = 1-2   Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n"
         "2026-03-04T09:05:00Z  rack-3-shelf-2-board-17  " +
         started},
    // Past the column's cap of 32, a name shows its end, where the cameras
    // differ; two names whose ends are alike show whole.
    {"NamesPastTheCapShowTheirDistinctEnd",
     {{"fleet/warehouse-north-dock-3-cam-0001-rear/log.log", boardC},
      {"fleet/warehouse-north-dock-3-cam-0002-rear/log.log", boardC},
      {"fleet/east-wing-site-a-building-7-cam-0001-rear/log.log", boardC},
      {"fleet/west-wing-site-a-building-7-cam-0001-rear/log.log", boardC}},
     {"--fleet", "DIR/fleet", "--utc"},
     "2026-03-04T09:05:00Z  east-wing-site-a-building-7-cam-0001-rear  " + started +
         "2026-03-04T09:05:00Z  \u2026ouse-north-dock-3-cam-0001-rear  " + started +
         "2026-03-04T09:05:00Z  \u2026ouse-north-dock-3-cam-0002-rear  " + started +
         "2026-03-04T09:05:00Z  west-wing-site-a-building-7-cam-0001-rear  " + started},
    {"NoDeviceDirectory",
     {{"fleet/notes.txt", "not a device"}},
     {"--fleet", "DIR/fleet"},
     "",
     "tallowfen-history: no device directories in DIR/fleet\n",
     1},
    {"MissingRoot",
     {},
     {"--fleet", "DIR/nowhere"},
     "",
     "tallowfen-history: open DIR/nowhere: no such file or directory\n",
     1},
    {"DeviceWithoutFleet",
     threeBoards,
     {"--device", "board-a", "DIR/fleet/board-a"},
     "",
     "tallowfen-history: --device picks devices of a --fleet\n" + std::string(history::usageText()),
     2},
    {"FleetWithAnotherDirectory",
     threeBoards,
     {"--fleet", "DIR/fleet", "DIR/fleet/board-a"},
     "",
     "tallowfen-history: more than one directory given: DIR/fleet and DIR/fleet/board-a\n" +
         std::string(history::usageText()),
     2},
};

// GoogleTest finds this by the type's namespace, so it has to stay beside Case. Without it a
// failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The searched text must not be empty, or the loop would find it without end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The step goes over the text put in, so a scratch path that itself contains "DIR" is not
    // replaced again.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Runs the tool on `c`'s files under `dir`; the texts with the directory as
// "DIR".
struct Outcome {
    // The tool's return value: 0, 1 when something could not be read, 2 for a bad command line.
    int status;
    std::string out;
    std::string err;
};

// Can be run twice on one directory, as mkdir -p accepts what is there. The checks are EXPECTs
// because a function that returns a value cannot use ASSERT.
Outcome runCase(const Case& c, const ScratchDir& dir) {
    for (const File& file : c.files) {
        const std::string path = dir / file.path;
        // Cut at the last slash: "fleet/board-a/log.log" gives the device directory, and
        // "fleet/board-0-empty/" gives that directory itself, which is then made and left empty.
        const std::string parent = path.substr(0, path.rfind('/'));
        EXPECT_EQ(std::system(("mkdir -p '" + parent + "'").c_str()), 0);
        if (!file.path.ends_with('/')) {
            EXPECT_TRUE(testing_support::writeFile(path, file.content));
        }
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // Done on the arguments before the run and undone on both texts after it, so the cases do
        // not depend on where the scratch directory lies.
        args.push_back(replaceAll(arg, "DIR", dir.path()));
    }
    // These point into args, which has to outlive the call of the tool.
    const std::vector<std::string_view> views(args.begin(), args.end());
    FaultFileSystem faulty;
    if (!c.unreadable.empty()) {
        // Refuses the listing of the directory instead of taking its permissions away, which would
        // not stop a run as root. It has to be set before the tool starts.
        faulty.fail(
            {.op = Op::listDirectory, .pathSuffix = c.unreadable, .errnum = EACCES, .times = 0});
    }
    history::ToolIo io{faulty};
    // 3600 seconds make the +01:00 of the expected stamps. The cases with --utc show that the
    // option goes before this zone.
    io.zone = testing_support::fixedZone(3600);
    const int status = history::runHistoryTool(views, io);
    return {status, replaceAll(io.out, dir.path(), "DIR"), replaceAll(io.err, dir.path(), "DIR")};
}

class Fleet : public testing::TestWithParam<Case> {};

TEST_P(Fleet, GivesTheExactOutput) {
    const Case& c = GetParam();
    ScratchDir dir;
    // An empty path would also be an empty search text for replaceAll in runCase.
    ASSERT_FALSE(dir.path().empty());
    const Outcome run = runCase(c, dir);
    // The checks are EXPECTs, so a wrong output does not hide the error text and the status that
    // explain it.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

// The case's name becomes the test's, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Trees, Fleet, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A small fleet's entries are put in order in memory: without a temporary
// directory the timeline is whole all the same (a large fleet's, which needs
// the file, is shown as far as memory allows: external_sort_test.cpp and the
// end-to-end test with a full one).
TEST(FleetTemporaryFile, SmallFleetNeedsNone) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The first run has the usual temporary directory and gives the measure for the second. The
    // empty expected output is not looked at here.
    const Outcome with = runCase({"Tmp", threeBoards, {"--fleet", "DIR/fleet"}, ""}, dir);
    // Set after the scratch directory is made and after the first run, so that it acts on the
    // second run alone. Nothing creates "gone".
    const EnvGuard tmp("TMPDIR", dir / "gone");
    const Outcome without = runCase({"NoTmp", threeBoards, {"--fleet", "DIR/fleet"}, ""}, dir);
    // Two runs that both show nothing would agree as well, so the first must have given a
    // timeline.
    EXPECT_NE(with.out, "");
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ(without.err, with.err);
    EXPECT_EQ(without.status, with.status);
}

// Devices are read several at a time; the timeline is the same every time:
// by time, and within one second by device name, each device's entries in
// their own order.
TEST(FleetOrder, TiesGoByDeviceNameWhateverReadsThemFirst) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A pair sorts by its first part and then by its second, which is the very order expected of
    // the tool: minute, then name.
    std::vector<std::pair<int, std::string>> expected;  // minute, device
    for (int i = 0; i < 40; ++i) {
        // Filled to two digits, so that the order of the names as text is that of the numbers and
        // the column is 3 wide: d07, then d10.
        const std::string name = (i < 10 ? "d0" : "d") + std::to_string(i);
        // Runs 0, 2, 4, 1, 3 and over again: eight devices share each of the five minutes, and the
        // order by time is not the order by name.
        const int minute = (i * 7) % 5;
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
        // A start record alone, so a device has exactly one entry.
        ASSERT_TRUE(testing_support::writeFile(dir / name + "/log.log",
                                               records("UTC0", {{minute, startupText}})));
        expected.emplace_back(minute, name);
    }
    std::ranges::sort(expected);
    std::string want;
    for (const auto& [minute, name] : expected) {
        // The minutes are 0 to 4, so one digit behind "09:0" is enough.
        want += at("2026-03-04T09:0" + std::to_string(minute) + ":00Z", name, 3) + started;
    }
    // Which device is read first may change from run to run, so one right result would say little.
    // The files are the same for all five.
    for (int run = 0; run < 5; ++run) {
        const std::vector<std::string> args{"--fleet", dir.path()};
        const std::vector<std::string_view> views(args.begin(), args.end());
        history::ToolIo io{platform::posixFileSystem()};
        // In UTC the stamps come out as the "Z" ones built above.
        io.zone = history::utcZone();
        EXPECT_EQ(history::runHistoryTool(views, io), 0);
        EXPECT_EQ(io.out, want);
        // A device that could not be read would be named here.
        EXPECT_EQ(io.err, "");
    }
}

}  // namespace
