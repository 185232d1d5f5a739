// tallowfen-history --prometheus on a small collector tree: every metric
// together after its HELP and TYPE lines, the devices in name order, no
// sample where a value is not known, the window's counts, and label values
// escaped as the text format wants whatever bytes a device's name holds.

#include "history/views/prometheus_view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using testing_support::DeviceFiles;
using testing_support::record;
using testing_support::startupRecordText;

// Two devices in three lines: the first line is the bus's root hub, which the metric does not
// count, so a device whose last tree is this one gives 2.
const std::string tree =
    "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
    "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n"
    "        |__ Port 1: Dev 3, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
const std::string kernel = "[    2.100000] usb 1-1: new high-speed USB device number 2\n";
const std::string overCurrent = "[  905.100000] usb 1-1-port2: over-current change #1\n";
const std::string undervoltage = "[  906.100000] hwmon hwmon1: Undervoltage detected!\n";

// At 11:00, the window the last hour. board-a: a probe failure before the
// window and one within it, two kernel lines new within it; heard at 10:55.
// board-b: a kernel list only, never heard from by a collector. board-c:
// silent since 09:00.
const std::map<std::string, DeviceFiles> fleet = {
    {"board-a",
     {record("08:00:00", startupRecordText) + record("08:00:00", tree) +
          record("08:00:00", kernel) + record("09:00:00", "getLsUsb error", "ERRO") +
          record("09:15:00", tree) + record("10:30:00", "getLsUsb error", "ERRO") +
          record("10:40:00", kernel + overCurrent + undervoltage) + record("10:45:00", tree),
      "2026-03-04T10:55:00Z heartbeat\n"}},
    {"board-b", {record("08:00:00", startupRecordText) + record("08:00:00", kernel)}},
    {"board-c",
     {record("08:00:00", startupRecordText) + record("08:00:00", tree),
      "2026-03-04T09:00:00Z record\n"}},
};

// The two lines that come ahead of a metric's samples. The second ends in a line break, so samples
// can be appended directly, and the type is fixed to gauge: a metric of another type would need a
// parameter here.
std::string metric(std::string_view name, std::string_view help) {
    return "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
           std::string(name) + " gauge\n";
}

// The expected names and help texts are spelt out from here on and not taken from the view, so a
// change of wording there has to be made here too.
const std::string lastHeardHead = metric("tallowfen_last_heard_timestamp_seconds",
                                         "When the collector last heard from the device (Unix "
                                         "time).");
const std::string lastRecordHead = metric("tallowfen_last_record_timestamp_seconds",
                                          "The time of the last record in the device's log "
                                          "(Unix time).");
const std::string usbHead = metric("tallowfen_usb_devices_attached",
                                   "USB devices attached at the device's last USB tree "
                                   "recorded, buses not counted.");
const std::string silentHead = metric("tallowfen_silent",
                                      "1 when the device is silent: not heard from for two "
                                      "heartbeats and a margin.");
const std::string failuresHead = metric("tallowfen_usb_probe_failures",
                                        "Failed runs of the device's USB probe within the "
                                        "window (by default the last hour).");
const std::string kernelHead = metric("tallowfen_kernel_messages_new",
                                      "Kernel lines new on the device within the window (by "
                                      "default the last hour), those matching the pattern "
                                      "where one is given.");
const std::string completeHead =
    metric("tallowfen_read_complete", "1 when the device's log directory was read whole.");
const std::string devicesHead =
    metric("tallowfen_devices", "Devices read: the log directories of the collector's root.");

TEST(Prometheus, EachMetricTogetherAndNothingUnknown) {
    // The clock stands at 11:00, so the default window starts at 10:00. Of board-a's failures at
    // 09:00 and 10:30 only the second counts, and of its three kernel lines at 10:40 only the two
    // that were not there at 08:00.
    const auto run =
        testing_support::runOnTree(fleet, {"--fleet", "DIR", "--prometheus"}, "11:00:00");
    // The whole output is compared, so a sample that should be absent fails the test just as a
    // wrong one does. board-b was never heard from and has no tree, so it has no last-heard,
    // silent or USB sample, yet its failures and new kernel lines are known to be none and read 0.
    // board-a was heard at 10:55 (1772621700) but last recorded at 10:45 (1772621100), so the two
    // times must stay apart.
    EXPECT_EQ(run.out,
              lastHeardHead +
                  "tallowfen_last_heard_timestamp_seconds{device=\"board-a\"} 1772621700\n"
                  "tallowfen_last_heard_timestamp_seconds{device=\"board-c\"} 1772614800\n" +
                  lastRecordHead +
                  "tallowfen_last_record_timestamp_seconds{device=\"board-a\"} 1772621100\n"
                  "tallowfen_last_record_timestamp_seconds{device=\"board-b\"} 1772611200\n"
                  "tallowfen_last_record_timestamp_seconds{device=\"board-c\"} 1772611200\n" +
                  usbHead +
                  "tallowfen_usb_devices_attached{device=\"board-a\"} 2\n"
                  "tallowfen_usb_devices_attached{device=\"board-c\"} 2\n" +
                  silentHead +
                  "tallowfen_silent{device=\"board-a\"} 0\n"
                  "tallowfen_silent{device=\"board-c\"} 1\n" +
                  failuresHead +
                  "tallowfen_usb_probe_failures{device=\"board-a\"} 1\n"
                  "tallowfen_usb_probe_failures{device=\"board-b\"} 0\n"
                  "tallowfen_usb_probe_failures{device=\"board-c\"} 0\n" +
                  kernelHead +
                  "tallowfen_kernel_messages_new{device=\"board-a\"} 2\n"
                  "tallowfen_kernel_messages_new{device=\"board-b\"} 0\n"
                  "tallowfen_kernel_messages_new{device=\"board-c\"} 0\n" +
                  completeHead +
                  "tallowfen_read_complete{device=\"board-a\"} 1\n"
                  "tallowfen_read_complete{device=\"board-b\"} 1\n"
                  "tallowfen_read_complete{device=\"board-c\"} 1\n" +
                  devicesHead + "tallowfen_devices 3\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// The samples of the counts within a window, the pattern applied.
TEST(Prometheus, WindowAndPattern) {
    // Starting at 08:30 takes in the failure at 09:00 as well, which makes 2. The pattern narrows
    // only the kernel lines, and matches the capitalised "Undervoltage" too: the over-current line
    // drops out and 1 is left.
    const auto run =
        testing_support::runOnTree(fleet,
                                   {"--fleet", "DIR", "--device", "board-a", "--prometheus",
                                    "--since", "2026-03-04T08:30:00Z", "-g", "undervoltage"},
                                   "11:00:00");
    // The line breaks on both sides pin a whole line: without the last one, a value of 20 would
    // pass for 2.
    EXPECT_TRUE(run.out.contains("\ntallowfen_usb_probe_failures{device=\"board-a\"} 2\n"))
        << run.out;
    EXPECT_TRUE(run.out.contains("\ntallowfen_kernel_messages_new{device=\"board-a\"} 1\n"))
        << run.out;
    EXPECT_EQ(run.status, 0);
}

// Every name gives a label value of valid UTF-8 with the format's escapes,
// each its own.
TEST(Prometheus, LabelValuesEscaped) {
    // Two layers of escaping meet here. A byte that cannot stand as it is becomes a backslash, an
    // x and two hex digits, and a backslash in the name is doubled; the format then doubles each
    // of these backslashes again. So one backslash gives four, and a line break gives two ahead of
    // x0a. A quote gets only the format's single backslash, and valid UTF-8 passes unchanged.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"dev\"quote", R"(dev\"quote)"},  {"dev\\back", R"(dev\\\\back)"},
        {"dev\nline", R"(dev\\x0aline)"}, {"dev\xff", R"(dev\\xff)"},
        {"dev\xfe", R"(dev\\xfe)"},       {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    std::map<std::string, DeviceFiles> hostile;
    for (const auto& [name, label] : names) {
        hostile[name] = {record("08:00:00", startupRecordText)};
    }
    const auto run =
        testing_support::runOnTree(hostile, {"--fleet", "DIR", "--prometheus"}, "11:00:00");
    std::set<std::string> labels;
    for (const auto& [name, label] : names) {
        const std::string sample = "tallowfen_read_complete{device=\"" + label + "\"} 1\n";
        EXPECT_TRUE(run.out.contains(sample)) << sample << run.out;
        labels.insert(label);
    }
    // Each label was found in the output above, so if all differ here, no two names share one. The
    // bytes 0xff and 0xfe would, if both became the same replacement character.
    EXPECT_EQ(labels.size(), names.size());
    EXPECT_TRUE(run.out.contains("\ntallowfen_devices 6\n"));
    EXPECT_EQ(run.status, 0);
}

// A root that cannot be read still gives a whole file, which says that no
// device was read: old values are not left standing as if new.
TEST(Prometheus, UnreadableRootSaysNoDevice) {
    const auto run =
        testing_support::runOnTree({}, {"--fleet", "DIR/none", "--prometheus"}, "11:00:00");
    // All eight heads appear, but the device count is the only metric with a sample.
    EXPECT_EQ(run.out, lastHeardHead + lastRecordHead + usbHead + silentHead + failuresHead +
                           kernelHead + completeHead + devicesHead + "tallowfen_devices 0\n");
    EXPECT_TRUE(run.err.starts_with("tallowfen-history: open ")) << run.err;
    // The output is whole and yet the run fails, so a caller has to go by the status and not by
    // whether there is output.
    EXPECT_EQ(run.status, 1);
}

}  // namespace
