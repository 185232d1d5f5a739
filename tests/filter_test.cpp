// tallowfen-history's filters and the choice of entries: --kind, --class,
// --driver, -g/--grep (the pattern and the USB selection alone, then through
// the tool on a small device and fleet), -n/--lines and -r/--reverse, and the
// combinations of views and options that are refused.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "file_test_support.hpp"
#include "history/history_tool.hpp"
#include "history/model/message_pattern.hpp"
#include "history/model/usb_selection.hpp"
#include "platform/file_system.hpp"
#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

using history::MessagePattern;
using testing_support::ScratchDir;

// --case-sensitive decides instead of the pattern's letters (the pattern
// itself is tested with --check's).
TEST(MessagePattern, CaseAsAskedFor) {
    // The message has one capital, the U of Undervoltage. Neither spelling used below agrees with
    // it letter for letter, so a match shows that case was ignored and a miss that it counted.
    const std::string message = "hwmon hwmon1: Undervoltage detected!";
    // An empty optional stands for no --case-sensitive at all, and then the pattern decides:
    // "undervoltage" has no capital, ignores case and matches, while "UNDERVOLTAGE" has capitals,
    // takes case and does not. A set value overrules the letters, which turns both results round.
    for (const auto& [pattern, caseSensitive, matches] :
         {std::tuple{"undervoltage", std::optional<bool>{}, true},
          std::tuple{"undervoltage", std::optional<bool>{true}, false},
          std::tuple{"UNDERVOLTAGE", std::optional<bool>{}, false},
          std::tuple{"UNDERVOLTAGE", std::optional<bool>{false}, true}}) {
        // The optional is passed on as it is, so that "not given" stays apart from a plain false.
        const auto compiled = MessagePattern::compile(pattern, caseSensitive);
        // Has to end the test when the pattern does not compile, since the next line reads through
        // the result.
        ASSERT_TRUE(compiled) << pattern;
        EXPECT_EQ(compiled->matches(message), matches) << pattern;
    }
}

TEST(UsbSelection, PicksByClassAndDriverOnOneInterface) {
    using history::UsbDevice;
    // The fifth field is what tells a bus from a device: false for this hub, true for usb1 below,
    // although both have a driver with a port count.
    const UsbDevice hub{"1-2", 2, "480M", {{0, "Hub", "hub/4p"}}, false, ""};
    const UsbDevice bus{"usb1", 1, "480M", {{0, "root_hub", "xhci_hcd/4p"}}, true, ""};
    // A composite device: a storage interface without a driver bound, a
    // serial one with.
    const UsbDevice combo{
        "1-2.4", 7, "12M", {{0, "Mass Storage", ""}, {1, "Communications", "cdc_acm"}}, false, ""};
    // The device is held by reference, so it has to be a named object that outlives the cases, as
    // hub, bus and combo do. The two lists are copies.
    struct Case {
        std::vector<std::string> classes;
        std::vector<std::string> drivers;
        const UsbDevice& device;
        bool picked;
    };
    // An empty list asks nothing, and names within one list are alternatives. A class and a driver
    // have to meet on the same interface: combo has Mass Storage on interface 0 and cdc_acm on
    // interface 1, so that pair fails, while "Communications" or "Hub" with cdc_acm is met by
    // interface 1. A port count that is given has to agree, so hub/4p is found and hub/7p is not.
    const std::vector<Case> cases = {
        {{"Hub"}, {}, hub, true},
        {{"hub"}, {}, hub, true},  // a class ignoring ASCII case
        {{}, {"hub"}, hub, true},  // a driver without the ports lsusb adds to a hub's
        {{}, {"hub/4p"}, hub, true},
        {{}, {"hub/7p"}, hub, false},
        {{}, {"hu"}, hub, false},        // whole names only
        {{}, {"xhci_hcd"}, bus, false},  // a bus is not a device
        {{"Mass Storage"}, {}, combo, true},
        {{"Mass Storage"}, {"cdc_acm"}, combo, false},  // class and driver on one interface
        {{"Communications", "Hub"}, {"cdc_acm"}, combo, true},
    };
    for (const Case& c : cases) {
        // Classes go first, then drivers. Both are lists of strings, so swapped arguments would
        // still compile.
        const history::UsbSelection selection{c.classes, c.drivers};
        EXPECT_EQ(selection.picks(c.device), c.picked)
            << c.device.path << " classes " << testing::PrintToString(c.classes) << " drivers "
            << testing::PrintToString(c.drivers);
    }
}

// Records as a collector stores them (tool_run.hpp).
using testing_support::record;
// The strings from here to the expected texts are built when the program starts, in the order they
// are defined. A piece has to stand above the record or text that joins it, or an empty string
// would be joined instead.
const std::string& startup = testing_support::startupRecordText;
// The bus line has to lead every tree, as the paths are counted from it: Bus 01 gives usb1, and
// Port 2 below it gives 1-2.
const std::string root = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
// The depth of the indent gives the parent. The hub is one step in, so the lines two steps in hang
// on it: Port 3 becomes 1-2.3 and Port 1 becomes 1-2.1.
const std::string hub = "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
const std::string stick =
    "        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
// Two lines with the same port and Dev 5 are one device with two interfaces, which is why the
// counts of devices and of interfaces differ in the texts below.
const std::string keyboard =
    "        |__ Port 1: Dev 5, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
    "        |__ Port 1: Dev 5, If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n";
const std::string k1 = "[    2.100000] usb 1-1: device descriptor read/64, error -71\n";
// Same message as k4 under another uptime stamp. The stamp is left out when messages are compared,
// so k4 is a new line but a repeated message.
const std::string k2 = "[  905.100000] hwmon hwmon1: Undervoltage detected!\n";
// Stays in the 09:50 list of board-a too, but is new just at 09:20. The warnings therefore count
// it once and give 09:20 as its last time: they count the snapshots that brought a message, not
// those that still hold it.
const std::string k3 = "[  906.000000] EXT4-fs (mmcblk0p2): error count since last fsck: 2\n";
const std::string k4 = "[ 1805.100000] hwmon hwmon1: Undervoltage detected!\n";

// board-a: a hub; a stick and a keyboard plugged, two kernel lines new, a
// failed probe, the stick pulled, the undervoltage again, a record that is
// neither a tree nor a list. board-b: a stick on its own bus (uas), and the
// undervoltage.
const std::string boardA =
    record("09:00:00", startup) + record("09:00:00", root + hub) + record("09:00:00", k1) +
    record("09:15:00", root + hub + stick + keyboard) + record("09:20:00", k1 + k2 + k3) +
    record("09:30:00", "getLsUsb error", "ERRO") + record("09:30:00", "") +
    record("09:45:00", root + hub + keyboard) + record("09:50:00", k1 + k2 + k3 + k4) +
    record("10:00:00", "hello");
// Each of these four records gives one entry, and board-a's ten give nine, as its empty record
// shows nothing: 13 in the fleet. The undervoltage here is in the first kernel list, so it is part
// of a baseline, and it still counts among the fleet's warnings: 09:12 here, 09:20 and 09:50 on
// board-a make 3.
const std::string boardB =
    record("09:05:00", startup) + record("09:05:00", root) +
    record("09:10:00",
           root + "    |__ Port 1: Dev 3, If 0, Class=Mass Storage, Driver=uas, 5000M\n") +
    record("09:12:00", "[    3.000000] hwmon hwmon1: Undervoltage detected!\n");

// The stamp's 20 characters and two spaces, 22 in all. The last-ten test cuts at that place to put
// a device name in.
const std::string t0 = "2026-03-04T09:00:00Z  ";
const std::string restart = t0 + "restart  the service started\n";
// The bus gets a line of its own but is not counted as a device: two lines, 1 device. Paths are
// filled to the longest in the entry, so "1-2" has one more space after it than "usb1"; with a
// filter that leaves the hub alone, that space goes.
const std::string usbBaseline = t0 +
                                "usb      baseline after the first start: 1 device (1 "
                                "interface) on 1 bus\n"
                                "  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
                                "  = 1-2   Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n";
const std::string stickLine = "1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n";
const std::string keyboardLine =
    "1-2.1  Dev 5, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid; If 1 Class=Human "
    "Interface Device, Driver=usbhid\n";
// One interface of the stick and two of the keyboard make 3. The stick comes first because the
// tree lists it first, though its path 1-2.3 sorts after 1-2.1.
const std::string plugged = "2026-03-04T09:15:00Z  usb      2 devices added (3 interfaces)\n  + " +
                            stickLine + "  + " + keyboardLine;
// The failed probe and the empty record at 09:30 do not become the state to compare with. The
// 09:45 tree is held against the one of 09:15, so the stick alone is gone; against an empty tree
// the hub and keyboard would show as added.
const std::string pulled =
    "2026-03-04T09:45:00Z  usb      1 device removed (1 interface)\n  - " + stickLine;
const std::string failed = "2026-03-04T09:30:00Z  usb      probe failed (getLsUsb error)\n";
// The kernel list of 09:50 adds k4, whose message came with k2 at 09:20. It is therefore shown
// folded, without its stamp, with the count so far and the time of the first.
const std::string again =
    "  + again (2nd time since 2026-03-04T09:20:00Z): hwmon hwmon1: Undervoltage detected!\n";
const std::string repeated = "2026-03-04T09:50:00Z  kernel   1 new line\n" + again;
const std::string note =
    "2026-03-04T10:00:00Z  note     a record that is neither a USB tree nor a kernel list "
    "(INFO, 1 line)\n";

// A case is filled by position, with status and err last, so that a case expecting success and no
// complaint can leave them out.
struct Case {
    const char* name;
    std::vector<std::string> args;  // "DIR" stands for the scratch directory
    std::string out;
    int status = 0;
    std::string err = {};
};

// In "1 of 2 devices match" the second number is what the entry held before the filter; an entry
// left with nothing is dropped. A -g or a --driver alone also drops the other kinds, but a --kind
// given beside them keeps restart. The count of -n is taken after the filters, and -r turns the
// result round last: -rn2 takes the two newest and shows the note first, --lines=+2 with -r takes
// the two oldest and shows the baseline before the restart.
const std::vector<Case> cases = {
    {"KindUsbIsBaselinesAndChanges",
     {"--kind", "usb", "DIR/board-a"},
     usbBaseline + plugged + pulled},
    {"KindsRepeatableAndListed",
     {"--kind", "restart,failure", "--kind=note", "DIR/board-a"},
     restart + failed + note},
    {"DriverKeepsTheDevicesThatHaveIt",
     {"--driver", "usb-storage", "DIR/board-a"},
     "2026-03-04T09:15:00Z  usb      1 device added (1 interface); 1 of 2 devices match\n  + " +
         stickLine +
         "2026-03-04T09:45:00Z  usb      1 device removed (1 interface); 1 of 1 devices match\n  "
         "- " +
         stickLine},
    {"ClassNarrowsABaselineToItsDevices",
     {"--class", "hub", "DIR/board-a"},
     t0 + "usb      baseline after the first start: 1 of 1 devices match (1 interface)\n"
          "  = 1-2  Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n"},
    {"DriversAsAListAndAHubByItsPorts",
     {"--driver", "hub/4p,usbhid", "DIR/board-a"},
     t0 +
         "usb      baseline after the first start: 1 of 1 devices match (1 interface)\n"
         "  = 1-2  Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n"
         "2026-03-04T09:15:00Z  usb      1 device added (2 interfaces); 1 of 2 devices match\n"
         "  + " +
         keyboardLine},
    // The repeat still says it is the second time: every entry counts, shown
    // or not.
    {"GrepKeepsTheLinesItFinds",
     {"-g", "undervoltage", "DIR/board-a"},
     "2026-03-04T09:20:00Z  kernel   1 of 2 new lines match\n"
     "  + [  905.100000] hwmon hwmon1: Undervoltage detected!\n"
     "2026-03-04T09:50:00Z  kernel   1 of 1 new lines match\n" +
         again},
    {"GrepWithCapitalsTakesCase", {"--grep=UNDERVOLTAGE", "DIR/board-a"}, ""},
    {"GrepCaseSensitiveNo",
     {"--grep", "UNDERVOLTAGE", "--case-sensitive=no", "-n1", "DIR/board-a"},
     "2026-03-04T09:50:00Z  kernel   1 of 1 new lines match\n" + again},
    {"GrepAnchorsAtTheMessageNotTheStamp",
     {"-g", "^usb", "DIR/board-a"},
     t0 + "kernel   baseline after the first start: 1 of 1 lines match\n  = " + k1},
    {"GrepAndDriverShowBothKinds",
     {"-g", "fsck", "--driver", "usbhid", "--kind", "usb,kernel,restart", "DIR/board-a"},
     restart +
         "2026-03-04T09:15:00Z  usb      1 device added (2 interfaces); 1 of 2 devices match\n"
         "  + " +
         keyboardLine + "2026-03-04T09:20:00Z  kernel   1 of 2 new lines match\n  + " + k3},
    {"JsonSaysFromHowMany",
     {"--json", "-g", "fsck", "DIR/board-a"},
     R"({"time":"2026-03-04T09:20:00Z","utc":"2026-03-04T09:20:00Z","kind":"kernel-change",)"
     R"("across_restart":false,"lines_added":["[  906.000000] EXT4-fs (mmcblk0p2): error count )"
     R"(since last fsck: 2"],"repeated":[],"lines_gone_count":0,"before_filter_count":2})"
     "\n"},
    {"LastEntries", {"-n", "2", "DIR/board-a"}, repeated + note},
    {"FirstEntries", {"-n", "+2", "DIR/board-a"}, restart + usbBaseline},
    {"NewestFirst",
     {"-r", "--kind", "restart,usb", "DIR/board-a"},
     pulled + plugged + usbBaseline + restart},
    {"TheNewestNewestFirst", {"-rn2", "DIR/board-a"}, note + repeated},
    {"TheOldestNewestFirst", {"--reverse", "--lines=+2", "DIR/board-a"}, usbBaseline + restart},
    {"FiltersGoBeforeTheCount", {"--kind", "usb", "-n", "1", "DIR/board-a"}, pulled},
    {"AllIsEveryEntry", {"--kind=failure", "-n", "all", "DIR/board-a"}, failed},
    {"FleetNewestFirstAcrossDevices",
     {"--fleet", "DIR", "-r", "--driver", "usb-storage,uas"},
     "2026-03-04T09:45:00Z  board-a  usb      1 device removed (1 interface); 1 of 1 devices "
     "match\n  - " +
         stickLine +
         "2026-03-04T09:15:00Z  board-a  usb      1 device added (1 interface); 1 of 2 devices "
         "match\n  + " +
         stickLine +
         "2026-03-04T09:10:00Z  board-b  usb      1 device added (1 interface); 1 of 1 devices "
         "match\n  + 1-1  Dev 3, 5000M: If 0 Class=Mass Storage, Driver=uas\n"},
    {"FleetLastEntryAsJson",
     {"--fleet", "DIR", "--json", "--kind", "kernel", "-n", "1"},
     R"({"time":"2026-03-04T09:50:00Z","utc":"2026-03-04T09:50:00Z","device":"board-a",)"
     R"("kind":"kernel-change","across_restart":false,"lines_added":[],"repeated":[{"message":)"
     R"("hwmon hwmon1: Undervoltage detected!","entry_count":2,"first_seen":)"
     R"("2026-03-04T09:20:00Z","first_seen_utc":"2026-03-04T09:20:00Z",)"
     R"("line_count":1}],"lines_gone_count":0})"
     "\n"},
    {"WarningsOfTheMessagesFound",
     {"--fleet", "DIR", "--warnings", "-g", "voltage"},
     "FIRST SEEN            LAST SEEN             COUNT  DEVICES  MESSAGE\n"
     "2026-03-04T09:12:00Z  2026-03-04T09:50:00Z      3        2  hwmon hwmon1: Undervoltage "
     "detected!\n"
     "                                                            first on board-b; on board-a, "
     "board-b\n"},
    {"WarningsLastFirstSeenNewestFirst",
     {"--warnings", "--json", "-r", "-n", "2", "DIR/board-a"},
     R"({"kind":"warning","message":"hwmon hwmon1: Undervoltage detected!",)"
     R"("first_seen":"2026-03-04T09:20:00Z","first_seen_utc":"2026-03-04T09:20:00Z",)"
     R"("last_seen":"2026-03-04T09:50:00Z","last_seen_utc":"2026-03-04T09:50:00Z",)"
     R"("snapshot_count":2})"
     "\n"
     R"({"kind":"warning","message":"EXT4-fs (mmcblk0p2): error count since last fsck: 2",)"
     R"("first_seen":"2026-03-04T09:20:00Z","first_seen_utc":"2026-03-04T09:20:00Z",)"
     R"("last_seen":"2026-03-04T09:20:00Z","last_seen_utc":"2026-03-04T09:20:00Z",)"
     R"("snapshot_count":1})"
     "\n"},
};

// The message is what stands between the program's name and the usage text, without a newline.
struct Refused {
    std::vector<std::string> args;
    std::string message;
};

// No row names a directory: the arguments alone have to be enough for the refusal. One wrong name
// refuses a whole list, as in "usb,bogus", and a list of nothing but commas counts as empty. In
// "-rx" the r is taken and the x reported, with the bundle it came in. The end of the "(" row is
// glibc's wording and would differ with another C library.
const std::vector<Refused> refused = {
    {{"--kind", "usb,bogus"},
     "--kind: no kind \"bogus\" (kinds: usb, kernel, restart, failure, note)"},
    {{"--kind", ","}, "--kind needs a kind: usb, kernel, restart, failure, note"},
    {{"--class", ","}, "--class needs a name"},
    // (The backslash of the message shown escaped, as every outside text.)
    {{"-g", "("}, "-g/--grep: not a regular expression: \"(\": Unmatched ( or \\\\("},
    {{"-g", "a", "--grep", "b"}, "-g/--grep given twice"},
    {{"--case-sensitive=maybe", "-g", "a"}, "--case-sensitive: yes or no, not \"maybe\""},
    {{"--kind", "usb", "-g", "x"},
     "--grep searches kernel messages, and --kind shows no kernel entry"},
    {{"--kind", "kernel", "--driver", "uas"},
     "--class and --driver select USB devices, and --kind shows no usb entry"},
    {{"--lines=x"},
     "--lines: not a number of entries: \"x\" (e.g. 20, +20 for the first 20, or all)"},
    {{"-rx"}, "unknown option -x (in -rx)"},
    {{"--summary", "-g", "x"},
     "-g/--grep (a row counts every kind of entry: --warnings -g lists the messages) does not go "
     "with --summary"},
    {{"--warnings", "--class", "Hub"},
     "--class (it picks USB devices: of the timeline and --attached) does not go with --warnings"},
    {{"--warnings", "--kind", "kernel"},
     "--kind (it picks the timeline's entries) does not go with --warnings"},
    {{"--attached", "-n", "3"},
     "-n/--lines (of the timeline's entries and --warnings' rows) does not go with --attached"},
    {{"--summary", "-r"},
     "-r/--reverse (of the timeline's entries and --warnings' rows) does not go with --summary"},
    {{"-f", "-r"}, "-f and -r: following shows the newest entries last; give one of them"},
    {{"--follow", "--warnings"},
     "-f/--follow (it follows the timeline) does not go with --warnings"},
    {{"-f", "-n", "+3"}, "-f with -n +N: following starts from the last entries (-n N)"},
    {{"-f", "--until", "now"}, "-f with --until: following has no end"},
};

// The text to look for must not be empty: an empty one is found at every place, and the loop would
// not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the text just put in, so a replacement that holds the searched
    // text itself is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Needs no members. Its tests run as Entries/Filters, so the plain tests named Filters below form
// a suite of their own.
class Filters : public testing::TestWithParam<Case> {};

TEST_P(Filters, ShowWhatIsAskedFor) {
    const Case& c = GetParam();
    ScratchDir dir;
    // Also needed by the last check, where the path is the text searched for and must not be
    // empty.
    ASSERT_FALSE(dir.path().empty());
    // The / binds before the +, so the quotes inside the names close and open around whole paths:
    // mkdir -p 'DIR/board-a' 'DIR/board-b'.
    ASSERT_EQ(std::system(("mkdir -p '" + dir / "board-a' '" + dir / "board-b'").c_str()), 0);
    ASSERT_TRUE(testing_support::writeFile(dir / "board-a/log.log", boardA));
    ASSERT_TRUE(testing_support::writeFile(dir / "board-b/log.log", boardB));
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(replaceAll(arg, "DIR", dir.path()));
    }
    // The views point into args, which must stay alive and unchanged until the tool has returned.
    const std::vector<std::string_view> views(args.begin(), args.end());
    history::ToolIo io{platform::posixFileSystem()};
    // The expected stamps end in Z, so the reader's zone is set rather than taken from the
    // machine.
    io.zone = history::utcZone();
    EXPECT_EQ(history::runHistoryTool(views, io), c.status);
    EXPECT_EQ(io.out, c.out);
    // Just the error text is turned back to "DIR"; the output is compared as it is, so an expected
    // output cannot name the directory.
    EXPECT_EQ(replaceAll(io.err, dir.path(), "DIR"), c.err);
}

// GoogleTest takes names of letters, digits and underscores here, and no name twice.
INSTANTIATE_TEST_SUITE_P(Entries, Filters, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// -n alone, as journalctl has it: the last ten entries, here 10 of the
// fleet's 13, from board-b's start on.
TEST(Filters, LinesAloneIsTheLastTen) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(std::system(("mkdir -p '" + dir / "board-a' '" + dir / "board-b'").c_str()), 0);
    ASSERT_TRUE(testing_support::writeFile(dir / "board-a/log.log", boardA));
    ASSERT_TRUE(testing_support::writeFile(dir / "board-b/log.log", boardB));
    // The option without a number is tried as the last argument and in front of another option,
    // which it must not take for its number.
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"--fleet", dir.path(), "--lines"},
          std::vector<std::string>{"-n", "--fleet", dir.path()}}) {
        const std::vector<std::string_view> views(asked.begin(), asked.end());
        history::ToolIo io{platform::posixFileSystem()};
        io.zone = history::utcZone();
        EXPECT_EQ(history::runHistoryTool(views, io), 0);
        std::vector<std::string> heads;
        std::istringstream lines(io.out);
        for (std::string line; std::getline(lines, line);) {
            // An entry's first line starts with its stamp and its further lines with spaces, so
            // this counts entries, not lines.
            if (line.starts_with("2026")) {
                heads.push_back(line);
            }
        }
        // Ends the test on a wrong count, as front() and back() need at least one line.
        ASSERT_EQ(heads.size(), 10U) << io.out;
        // Ten of 13 leaves out three: the restart, the USB baseline and the kernel baseline of
        // board-a, all at 09:00.
        EXPECT_EQ(heads.front(), "2026-03-04T09:05:00Z  board-b  restart  the service started");
        // The note with the device column put in after the 22 characters of stamp and spaces. The
        // length is less by 23: those 22 and the newline, which getline has taken off.
        EXPECT_EQ(heads.back(),
                  note.substr(0, 22) + "board-a  " + note.substr(22, note.size() - 23));
    }
}

TEST(Filters, MeaninglessCombinationsAreABadCommandLine) {
    for (const Refused& r : refused) {
        const std::vector<std::string_view> views(r.args.begin(), r.args.end());
        history::ToolIo io{platform::posixFileSystem()};
        // Status 2 is a bad command line, as against 1 for data that could not be read.
        EXPECT_EQ(history::runHistoryTool(views, io), 2) << r.message;
        // The newline and "usage: " are part of the comparison, so a message that goes on past the
        // expected one fails too; the usage text itself is left open.
        EXPECT_TRUE(io.err.starts_with("tallowfen-history: " + r.message + "\nusage: ")) << io.err;
        EXPECT_EQ(io.out, "");
    }
}

}  // namespace
