// tallowfen-history --summary on small log directories and a small fleet,
// with the time now given: each row's times, USB devices (buses not
// counted), what changed within the window, and whether the device is
// silent.

#include "history/views/summary_view.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "fixed_zone.hpp"
#include "history/history_tool.hpp"
#include "history/records/rfc3339.hpp"
#include "scratch_dir.hpp"

namespace {

using std::chrono::sys_seconds;
using testing_support::ScratchDir;

// A record as a collector stores it: no colours, the time in UTC.
std::string record(std::string_view time, std::string_view message,
                   std::string_view level = "INFO") {
    return std::string(level) + "[2026-03-04T" + std::string(time) + "Z] " + std::string(message) +
           " \n";
}

const std::string startup =
    "<Startup> Logging system was initialized. Logging level is set to: info";
const std::string root1 = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
const std::string hub = "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
std::string adapter() {
    std::string lines;
    for (int i = 0; i < 4; ++i) {
        lines += "        |__ Port 1: Dev 6, If " + std::to_string(i) +
                 ", Class=Vendor Specific Class, Driver=ftdi_sio, 12M\n";
    }
    return lines;
}
const std::string keyboard =
    "        |__ Port 2: Dev 7, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
    "        |__ Port 2: Dev 7, If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n";
const std::string k1 = "[    2.100000] usb 1-1: device descriptor read/64, error -71\n";
const std::string k2 = "[  905.100000] hwmon hwmon1: Undervoltage detected!\n";

// board-a: a hub, then an adapter and a keyboard on it (two devices, six
// interfaces), two failed USB probes, the keyboard gone and a kernel line
// new; heard from at 10:05. board-b: started once with a bare bus, never
// heard from by a collector.
const std::string boardA =
    record("09:00:00", startup) + record("09:00:00", root1 + hub) + record("09:00:00", k1) +
    record("09:15:00", root1 + hub + adapter() + keyboard) +
    record("09:30:00", "getLsUsb error", "ERRO") + record("09:30:00", "") +
    record("09:45:00", "getLsUsb error", "ERRO") + record("10:00:00", root1 + hub + adapter()) +
    record("10:00:00", k1 + k2) + record("10:10:00", k1 + k2);
const std::string boardB = record("09:00:00", startup) + record("09:00:00", root1);

sys_seconds at(std::string_view time) {
    return *history::parseRecordStamp("2026-03-04T" + std::string(time) + "Z");
}

struct Case {
    const char* name;
    std::vector<std::string> args;  // "DIR" for the scratch directory
    std::string now;                // time of day on 2026-03-04, UTC
    std::string out;
    std::string err = {};
    int status = 0;
};

const std::string rowA =
    R"({"kind":"summary","device":"board-a","last_record":"2026-03-04T10:10:00Z",)"
    R"("last_record_utc":"2026-03-04T10:10:00Z","last_start":"2026-03-04T09:00:00Z",)"
    R"("last_start_utc":"2026-03-04T09:00:00Z","last_heard":"2026-03-04T11:05:00+01:00",)"
    R"("last_heard_utc":"2026-03-04T10:05:00Z","usb_device_count":2,)";
const std::string rowB =
    R"({"kind":"summary","device":"board-b","last_record":"2026-03-04T09:00:00Z",)"
    R"("last_record_utc":"2026-03-04T09:00:00Z","last_start":"2026-03-04T09:00:00Z",)"
    R"("last_start_utc":"2026-03-04T09:00:00Z","usb_device_count":0,"usb_added_count":0,)"
    R"("usb_removed_count":0,"kernel_new_count":0,"probe_failure_count":0})"
    "\n";

// board-c: board-b's log, and a last-heard file that says nothing.
const std::string rowC =
    R"({"kind":"summary","device":"board-c","last_record":"2026-03-04T09:00:00Z",)"
    R"("last_record_utc":"2026-03-04T09:00:00Z","last_start":"2026-03-04T09:00:00Z",)"
    R"("last_start_utc":"2026-03-04T09:00:00Z","usb_device_count":0,"usb_added_count":0,)"
    R"("usb_removed_count":0,"kernel_new_count":0,"probe_failure_count":0})"
    "\n";
const std::string noteC =
    "tallowfen-history: note: board-c: last-heard: no line of a time and what was heard in its "
    "last 4096 bytes\n";

const std::vector<Case> cases = {
    // 2100 s after it was last heard a device is not yet silent.
    {"FleetJson",
     {"--fleet", "DIR", "--summary", "--json"},
     "10:40:00",
     rowA +
         R"("usb_added_count":2,"usb_removed_count":1,"kernel_new_count":1,"probe_failure_count":2,)"
         R"("silent":false})" +
         "\n" + rowB + rowC,
     noteC},
    {"SilentOneSecondPastTheBound",
     {"--fleet", "DIR", "--device", "board-a", "--summary", "--json"},
     "10:40:01",
     rowA +
         R"("usb_added_count":2,"usb_removed_count":1,"kernel_new_count":1,"probe_failure_count":2,)"
         R"("silent":true})" +
         "\n"},
    // The window bounds the counts only: the last start, the devices
    // attached and the times stay what the whole log says.
    {"WindowBoundsTheCounts",
     {"--fleet", "DIR", "--device", "board-a", "--summary", "--json", "--since",
      "2026-03-04T09:40:00Z"},
     "10:40:00",
     rowA +
         R"("usb_added_count":0,"usb_removed_count":1,"kernel_new_count":1,"probe_failure_count":1,)"
         R"("silent":false})" +
         "\n"},
    {"OneDirectoryAsATable",
     {"--summary", "DIR/board-b"},
     "10:40:00",
     "DEVICE   LAST RECORD           LAST START            LAST HEARD            USB  ADDED  "
     "REMOVED  KERNEL  FAILURES  SILENT  MISSING  CUT\n"
     "board-b  2026-03-04T09:00:00Z  2026-03-04T09:00:00Z  -                     0    0      "
     "0        0       0         -       -        -\n"},
    {"DamagedLastHeardIsUnknownWithANote",
     {"--fleet", "DIR", "--device", "board-c", "--summary", "--json"},
     "10:40:00",
     rowC,
     noteC},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Summary : public testing::TestWithParam<Case> {};

TEST_P(Summary, GivesTheExactRows) {
    const Case& c = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const char* name : {"board-a", "board-b", "board-c"}) {
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    }
    ASSERT_TRUE(testing_support::writeFile(dir / "board-a/log.log", boardA));
    ASSERT_TRUE(testing_support::writeFile(dir / "board-a/last-heard",
                                           "2026-03-04T09:05:00Z record\n"
                                           "2026-03-04T11:05:00+01:00 heartbeat\n"));
    ASSERT_TRUE(testing_support::writeFile(dir / "board-b/log.log", boardB));
    ASSERT_TRUE(testing_support::writeFile(dir / "board-c/log.log", boardB));
    ASSERT_TRUE(testing_support::writeFile(dir / "board-c/last-heard", "\x01\x02\n"));
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(arg.starts_with("DIR") ? dir.path() + arg.substr(3) : arg);
    }
    const std::vector<std::string_view> views(args.begin(), args.end());
    history::ToolIo io{platform::posixFileSystem()};
    io.zone = history::utcZone();
    io.now = at(c.now);
    const int status = history::runHistoryTool(views, io);
    EXPECT_EQ(io.out, c.out);
    EXPECT_EQ(io.err, c.err);
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Devices, Summary, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A record's time near either end of four-digit years is written as it was
// and, moved to UTC, as the timeline writes it: with its sign, never with a
// digit lost.
TEST(SummaryTimes, KeepTheirSignPastFourDigitYears) {
    history::SummaryRow row;
    row.device = "board-d";
    row.lastRecordStamp = "9999-12-31T23:30:00-01:00";
    row.lastRecord = history::parseRecordStamp(row.lastRecordStamp);
    row.lastStartStamp = "0000-01-01T00:30:00+01:00";
    row.lastStart = history::parseRecordStamp(row.lastStartStamp);
    std::string out;
    history::writeSummaryJson(row, out);
    EXPECT_EQ(
        out, R"({"kind":"summary","device":"board-d","last_record":"9999-12-31T23:30:00-01:00",)"
             R"("last_record_utc":"+10000-01-01T00:30:00Z",)"
             R"("last_start":"0000-01-01T00:30:00+01:00","last_start_utc":"-0001-12-31T23:30:00Z",)"
             R"("usb_added_count":0,"usb_removed_count":0,"kernel_new_count":0,)"
             R"("probe_failure_count":0})"
             "\n");
}

}  // namespace
