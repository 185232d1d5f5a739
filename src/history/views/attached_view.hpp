#pragma once
// tallowfen-history --attached: the USB devices attached to each device (the
// one log directory, or each device of a --fleet) as its last USB tree
// recorded says, or the last one whose record's own time is not after
// --until; buses are not devices and are not listed. --class and --driver
// keep the USB devices with an interface they pick (usb_selection.hpp), and
// only the devices that have one. Rows go out in name order as each device
// is read, and the fleet's count comes last.
//
// Text: one row per USB device, with a header line:
//   DEVICE  SINCE                 PATH     DEV  SPEED  INTERFACES
//   dev-a   2026-03-04T09:15:00Z  1-1      4    480M   0: Mass Storage (usb-storage)
// SINCE is the time of the record that holds the tree (the service records a
// tree when it differs from the one before, and at each start), in the
// reader's zone or UTC (time_text.hpp); INTERFACES
// each interface's number, class and driver ("[unknown]", "[none]" where
// lsusb shows none). Without --class and --driver, a device with nothing
// attached has a row saying so, and one without any tree recorded too.
// The last line: "total: 12 USB devices on 10 of 120 devices".
// JSON: one object per device, one a line:
//   {"kind":"attached","device":"dev-a","since":"2026-03-04T10:15:00+01:00",
//    "since_utc":"2026-03-04T09:15:00Z","usb_devices":[...]}
// "usb_devices" as a USB change's "added" (json_writer.hpp); "since" as the
// record wrote it, left out with "since_utc" where no tree was recorded.
// Last: {"kind":"attached-total","devices":120,"devices_with_tree":118,
//        "devices_shown":10,"usb_devices":12}.
//
// Exit status as the timeline's: 0 when everything was read, 1 otherwise.

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int showAttached(const Options& options, ToolIo& io);

}  // namespace history
