// tallowfen-history --attached on a small collector tree: each device's USB
// devices as its last tree recorded says (or the last one up to --until),
// with the device numbers that tree was recorded with, buses left out, the
// selection by --class and --driver, and the fleet's count.

#include "history/views/attached_view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using testing_support::DeviceFiles;
using testing_support::record;
using testing_support::startupRecordText;

// The root hub's line, which opens each USB tree of board-a and board-b. It gives their paths the
// first number, 1, and is itself not listed as a USB device.
const std::string bus = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
// The helpers take the device number because a reboot hands out new ones while the ports stay:
// port 2 on bus 1 is path 1-2 whether the hub is Dev 2 or Dev 3.
std::string hub(int dev) {
    return "    |__ Port 2: Dev " + std::to_string(dev) +
           ", If 0, Class=Hub, Driver=hub/4p, 480M\n";
}
// The deeper indentation puts the stick below the hub, so port 1 here is path 1-2.1.
std::string stick(int dev) {
    return "        |__ Port 1: Dev " + std::to_string(dev) +
           ", If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
}
// One device with two interfaces: both lines carry the same port and the same Dev number, differ
// in If, and must come out as one row.
std::string keyboard(int dev) {
    const std::string n = std::to_string(dev);
    return "        |__ Port 2: Dev " + n +
           ", If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
           "        |__ Port 2: Dev " +
           n + ", If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n";
}

// board-a: a hub and a stick, a keyboard plugged at 09:10, then a reboot
// that numbers the same three devices anew (the timeline shows no change:
// it compares trees across a start without their numbers). board-b: a bare
// bus. board-c: no USB tree yet. board-d (usbutils 016's form): a hub of
// seven ports and a device with no driver bound.
const std::map<std::string, DeviceFiles> fleet = {
    {"board-a",
     {record("09:00:00", startupRecordText) + record("09:00:00", bus + hub(2) + stick(6)) +
      record("09:10:00", bus + hub(2) + stick(6) + keyboard(7)) +
      record("10:00:00", startupRecordText) +
      record("10:00:01", bus + hub(3) + stick(8) + keyboard(9))}},
    {"board-b", {record("09:00:00", startupRecordText) + record("09:00:00", bus)}},
    {"board-c",
     {record("09:00:00", startupRecordText) +
      record("09:00:00", "[    2.100000] usb 1-1: new high-speed USB device number 2\n")}},
    {"board-d",
     {record("09:00:00", startupRecordText) +
      record("09:00:00",
             "/:  Bus 001.Port 001: Dev 001, Class=root_hub, Driver=dwc2/1p, 480M\n"
             "    |__ Port 001: Dev 002, If 0, Class=Hub, Driver=hub/7p, 480M\n"
             "        |__ Port 003: Dev 004, If 0, Class=Vendor Specific Class, "
             "Driver=[none], 12M\n")}},
};

// Column widths are part of what is tested: the output is compared whole, padding included.
const std::string head = "DEVICE   SINCE                      PATH     DEV  SPEED  INTERFACES\n";
// Board-a's last tree is the one recorded at 10:00:01 UTC, after the reboot, shown at +01:00 as
// 11:00:01. Its hub is therefore Dev 3 and not the Dev 2 of the trees before.
const std::string hubA =
    "board-a  2026-03-04T11:00:01+01:00  1-2      3    480M   0: Hub (hub/4p)\n";
const std::string stickA =
    "board-a  2026-03-04T11:00:01+01:00  1-2.1    8    480M   0: Mass Storage (usb-storage)\n";
// The two interface lines of Dev 9 joined by a comma, in the order of their If numbers.
const std::string keyboardA =
    "board-a  2026-03-04T11:00:01+01:00  1-2.2    9    1.5M   0: Human Interface Device "
    "(usbhid), 1: Human Interface Device (usbhid)\n";
// Board-d records its port and device as 001 and 002; the row shows them without the zeros, as
// path 1-1 and device 2.
const std::string hubD =
    "board-d  2026-03-04T10:00:00+01:00  1-1      2    480M   0: Hub (hub/7p)\n";
const std::string adapterD =
    "board-d  2026-03-04T10:00:00+01:00  1-1.3    4    12M    0: Vendor Specific Class ([none])\n";

// One command line with the whole of its expected standard output and its exit status. A case that
// sets no status expects 0.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status = 0;
};

// In the first case board-a's three USB devices and board-d's two make 5, on 2 of 4 devices:
// board-b's bare bus and board-c without a tree get a row but add nothing. Once --class or
// --driver selects, a device with no match gets no row, yet stays in the 4. JSON also counts the
// devices with a tree, 3 here, apart from the 1 shown. The --until time of 09:05 lies before the
// keyboard's arrival at 09:10, so that listing has the old numbers 2 and 6 and no keyboard.
const std::vector<Case> cases = {
    {"EveryDeviceWithItsLastTree",
     {"--fleet", "DIR", "--attached"},
     head + hubA + stickA + keyboardA +
         "board-b  2026-03-04T10:00:00+01:00  -        -    -      nothing attached\n"
         "board-c  -                          -        -    -      no USB tree recorded\n" +
         hubD + adapterD + "total: 5 USB devices on 2 of 4 devices\n"},
    {"ClassIgnoresCase",
     {"--fleet", "DIR", "--attached", "--class", "mass STORAGE"},
     head + stickA + "total: 1 USB device on 1 of 4 devices\n"},
    {"ClassIsWhole",
     {"--fleet", "DIR", "--attached", "--class", "Storage"},
     head + "total: 0 USB devices on 0 of 4 devices\n"},
    {"DriverByItsNameBeforeTheSlash",
     {"--fleet", "DIR", "--attached", "--driver", "hub"},
     head + hubA + hubD + "total: 2 USB devices on 2 of 4 devices\n"},
    {"DriverWhole",
     {"--fleet", "DIR", "--attached", "--driver=hub/7p"},
     head + hubD + "total: 1 USB device on 1 of 4 devices\n"},
    {"DriverKeepsItsCase",
     {"--fleet", "DIR", "--attached", "--driver", "USBHID"},
     head + "total: 0 USB devices on 0 of 4 devices\n"},
    {"CommaListsAndRepeatsAdd",
     {"--fleet", "DIR", "--attached", "--driver", "usbhid,,usb-storage", "--driver", "hub/7p"},
     head + stickA + keyboardA + hubD + "total: 3 USB devices on 2 of 4 devices\n"},
    // Class and driver on one interface: no hub is bound to usbhid.
    {"ClassAndDriverOnTheSameInterface",
     {"--fleet", "DIR", "--attached", "--class", "Hub", "--driver", "usbhid"},
     head + "total: 0 USB devices on 0 of 4 devices\n"},
    {"UntilTakesTheTreeOfItsTime",
     {"--fleet", "DIR", "--device", "board-a", "--attached", "--until", "2026-03-04T09:05:00Z"},
     head + "board-a  2026-03-04T10:00:00+01:00  1-2      2    480M   0: Hub (hub/4p)\n" +
         "board-a  2026-03-04T10:00:00+01:00  1-2.1    6    480M   0: Mass Storage "
         "(usb-storage)\n" +
         "total: 2 USB devices on 1 of 1 device\n"},
    {"Json",
     {"--fleet", "DIR", "--attached", "--json", "--driver", "usb-storage,[none]"},
     R"({"kind":"attached","device":"board-a","since":"2026-03-04T10:00:01Z",)"
     R"("since_utc":"2026-03-04T10:00:01Z","usb_devices":[{"path":"1-2.1","dev":8,"speed":"480M",)"
     R"("interfaces":[{"if":0,"class":"Mass Storage","driver":"usb-storage"}]}]})"
     "\n"
     R"({"kind":"attached-total","device_count":4,"device_with_tree_count":3,)"
     R"("device_shown_count":1,"usb_device_count":1})"
     "\n"},
    {"JsonKeepsEveryDeviceUnselected",
     {"--fleet", "DIR", "--device", "board-b", "--device", "board-c", "--attached", "--json"},
     R"({"kind":"attached","device":"board-b","since":"2026-03-04T09:00:00Z",)"
     R"("since_utc":"2026-03-04T09:00:00Z","usb_devices":[]})"
     "\n"
     R"({"kind":"attached","device":"board-c","usb_devices":[]})"
     "\n"
     R"({"kind":"attached-total","device_count":2,"device_with_tree_count":1,)"
     R"("device_shown_count":0,"usb_device_count":0})"
     "\n"},
    {"OneDirectoryInUtc",
     {"DIR/board-d", "--attached", "--utc"},
     "DEVICE   SINCE                 PATH     DEV  SPEED  INTERFACES\n"
     "board-d  2026-03-04T09:00:00Z  1-1      2    480M   0: Hub (hub/7p)\n"
     "board-d  2026-03-04T09:00:00Z  1-1.3    4    12M    0: Vendor Specific Class ([none])\n"
     "total: 2 USB devices on 1 of 1 device\n"},
};

// GoogleTest finds this by argument-dependent lookup when it reports a parameter; without it a
// failing Case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Attached : public testing::TestWithParam<Case> {};

TEST_P(Attached, ListsTheDevicesOfTheTree) {
    const Case& c = GetParam();
    // 11:00:00 lies after the newest record of the fleet, board-a's at 10:00:01.
    const auto run = testing_support::runOnTree(fleet, c.args, "11:00:00");
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, c.status);
}

// The case's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores. Without this function the tests would be told apart by index
// alone.
INSTANTIATE_TEST_SUITE_P(Fleet, Attached, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// What is attached is as of one time: a window's start means nothing to it,
// and a pattern of kernel messages neither.
TEST(AttachedCommandLine, RefusesWhatDoesNotApply) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fleet", "DIR", "--attached", "--since", "-1h"},
          std::vector<std::string>{"--fleet", "DIR", "--attached", "-g", "usb"},
          std::vector<std::string>{"--fleet", "DIR", "--attached", "--summary"},
          std::vector<std::string>{"--fleet", "DIR", "--attached", "--class"}}) {
        const auto run = testing_support::runOnTree(fleet, args, "11:00:00");
        // Index 3 is the argument right after --attached, the one that causes the refusal, so each
        // list above needs at least four elements.
        EXPECT_EQ(run.status, 2) << args[3];
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("tallowfen-history: ")) << run.err;
    }
}

}  // namespace
