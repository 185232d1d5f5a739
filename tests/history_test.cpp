// tallowfen-history on small log directories whose records come from the
// service's own formatter (and whose backups from its own compression): the
// exact history, messages and exit status for each.

#include "history/history_tool.hpp"
#include "history/options.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app_logger.hpp"
#include "env_guard.hpp"
#include "file_test_support.hpp"
#include "fixed_zone.hpp"
#include "logging/backup_name.hpp"
#include "logging/backup_pass.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using logging::LogLevel;
using testing_support::EnvGuard;
using testing_support::FaultFileSystem;
using testing_support::Op;
using testing_support::ScratchDir;

namespace {

// Pass n of the service runs 15n minutes after 2026-03-04 09:00 UTC; the
// records are written at +01:00.
const sys_seconds firstPass = sys_days{2026y / 3 / 4} + 9h;
// The table below is made before any test runs, so the zone is set for the
// whole program from here on; the tool itself never looks at it.
const EnvGuard writersZone("TZ", "<+01>-1");

// `minute` is an offset from firstPass, not a minute of the clock: 15 means 09:15 UTC, which
// reaches the log as 10:15:00+01:00. records() writes a list of these in the order given and sorts
// nothing, so the order in a test is the order in the file.
struct Rec {
    int minute;
    LogLevel level;
    std::string message;
};

// The text comes from the service's own startupMessage, not from a copy here, so the tool is held
// to whatever the service really writes when it starts.
Rec startup(int minute) {
    return {minute, LogLevel::info, startupMessage(LogLevel::info)};
}
// Stands for a probe that gave no tree. The tool reports it as "probe failed (getLsUsb error)" and
// keeps the last tree for the next comparison; consecutive failures are folded into one event with
// a count.
Rec usbError(int minute) {
    return {minute, LogLevel::error, "getLsUsb error"};
}
// Used for USB trees and for kernel lists alike: nothing in the record says which one it holds, so
// the tool has to tell from the message. An empty message fits both, and what it means then
// depends on the records around it.
Rec info(int minute, std::string message) {
    return {minute, LogLevel::info, std::move(message)};
}

// Runs every record through the service's TextFormatter and joins the results with nothing in
// between, so the bytes are those of a real log file. With the default settings the message starts
// at byte 41 of a record; the cases that tear or split a record cut at 41 plus a length within the
// message, and need a new number if the head of a record changes its width.
std::string records(const std::vector<Rec>& recs,
                    logging::FormatSettings settings = logging::installedFormatSettings) {
    const logging::TextFormatter formatter(settings);
    std::string out;
    for (const Rec& rec : recs) {
        // firstPass counts whole seconds; the sum is cast to the system clock's own duration
        // because that is the type of time point made for the LogRecord.
        const auto time = time_point_cast<system_clock::duration>(firstPass + minutes{rec.minute});
        out += formatter.format(logging::LogRecord{rec.level, time, rec.message});
    }
    return out;
}

// The name of a backup made by a rotation at `minute`.
std::string backupAt(int minute, bool gz = false) {
    // makeBackupName gives the uncompressed name. With `gz` the same minute's name gets the suffix
    // that compressBackup adds, so backupAt(14) is the file a case writes and backupAt(14, true)
    // the one that is left once it is packed.
    return logging::makeBackupName("log", ".log", firstPass + minutes{minute}) + (gz ? ".gz" : "");
}

// `lsusb -t` of usbutils 014.
const std::string root1 = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
// Port 1 straight below the root hub of bus 1, so the tool calls this device 1-1. The speed closes
// the line here but follows the device number in the tool's output.
const std::string keyboard =
    "    |__ Port 1: Dev 3, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n";
// Port 2 of bus 1, hence path 1-2. A device four columns deeper belongs to this hub only if it
// comes after this line in the tree.
const std::string hub = "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
// The indent of eight puts it below the device before it, so after `hub` its path is 1-2.3: bus 1,
// port 2, then port 3 of the hub.
const std::string stickOnHub =
    "        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
// The same kind of stick at 1-1 with another device number. Path and number both differ from
// stickOnHub, so a move shows as one removal and one addition.
const std::string stickOnRoot =
    "    |__ Port 1: Dev 5, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
// The smallest tree with a device in it. The root hub counts as a bus and not as a device, which
// is why its baseline reads "1 device (1 interface) on 1 bus".
const std::string bare = root1 + hub;
const std::string withKeyboard = root1 + keyboard + hub;

// The same tree after a reboot: devices other than root hubs numbered anew.
std::string renumbered(std::string tree) {
    // The pairs must not feed each other: 3 becomes 5 and 2 becomes 4, and neither result is
    // looked for afterwards. The comma in the pattern keeps "Dev 2," from matching a longer number
    // that starts with 2. "Dev 1," is left alone, so the root hub keeps its number.
    for (const auto& [from, to] : {std::pair{"Dev 3,", "Dev 5,"}, std::pair{"Dev 2,", "Dev 4,"}}) {
        // `pos` stays where the replacement was made. The loop still ends, because the new text
        // does not contain the old one and the next search moves on.
        for (std::size_t pos = 0; (pos = tree.find(from, pos)) != std::string::npos;) {
            tree.replace(pos, std::string_view(from).size(), to);
        }
    }
    return tree;
}

// The same devices as usbutils 014 and 018 print them: buses descending and
// ascending, siblings in any order and sorted, empty values and "[none]" or
// "[unknown]", a port past 9, and a device without an interface that only
// the new one shows.
const std::string usbutils014 =
    "/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n"
    "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/12p, 480M\n"
    "    |__ Port 10: Dev 4, If 0, Class=Vendor Specific Class, Driver=, 12M\n"
    "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n"
    "        |__ Port 3: Dev 5, If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
    "        |__ Port 3: Dev 5, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
    "    |__ Port 1: Dev 3, If 0, Class=, Driver=, 12M\n";
// Device 6 on port 6 has no interface and no counterpart in usbutils014. The tool must let it pass
// without reporting an addition when the layout changes, yet show it with an empty interface list
// in a JSON baseline.
const std::string usbutils018 =
    "/:  Bus 001.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/12p, 480M\n"
    "    |__ Port 001: Dev 003, If 0, Class=[unknown], Driver=[none], 12M\n"
    "    |__ Port 002: Dev 002, If 0, Class=Hub, Driver=hub/4p, 480M\n"
    "        |__ Port 003: Dev 005, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
    "        |__ Port 003: Dev 005, If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
    "    |__ Port 006: Dev 006, 480M\n"
    "    |__ Port 010: Dev 004, If 0, Class=Vendor Specific Class, Driver=[none], 12M\n"
    "/:  Bus 002.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n";
// Has to be appended to usbutils018, whose last line is the root hub of bus 2: that makes its path
// 2-4. Behind a tree that ends with bus 1 it would be a device of bus 1.
const std::string stick018 =
    "    |__ Port 004: Dev 002, If 0, Class=Mass Storage, Driver=usb-storage, 5000M\n";

// A hub holding a serial adapter of four interfaces and a keyboard of two:
// three devices, seven interface lines.
std::string adapterOnHub(std::string_view driverOfIf2 = "ftdi_sio") {
    // Starts with the hub line, so the result goes behind a root hub's line and gives the paths
    // 1-2, 1-2.1 and 1-2.2.
    std::string tree = hub;
    // Only interface 2 takes the driver passed in. With "" the line reads "If 2, ... Driver=, 12M"
    // and the other three keep ftdi_sio, which is enough for the tool to report the whole adapter,
    // all four interfaces, as removed and added again.
    for (int i = 0; i < 4; ++i) {
        tree += "        |__ Port 1: Dev 6, If " + std::to_string(i) +
                ", Class=Vendor Specific Class, Driver=" +
                std::string(i == 2 ? driverOfIf2 : "ftdi_sio") + ", 12M\n";
    }
    return tree +
           "        |__ Port 2: Dev 7, If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n"
           "        |__ Port 2: Dev 7, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n";
}
// Put in front of root1, this bus has no device lines of its own, so the event is "1 bus added"
// with no device counted.
const std::string root2 = "/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n";

// Records as a collector stores them once it has stripped the colours.
constexpr logging::FormatSettings uncoloured{.coloursForced = false, .absoluteTime = true};

// What the tool makes of two lists depends on the lines they share. From k1 + k2 to k2 + k3 + k4
// one line is common, so there are 2 new lines and 1 no longer listed. From k1 + k2 to k3 after a
// restart nothing is common, and k3 becomes a fresh baseline after a reboot. The stamp with its
// brackets and the space after it takes 15 bytes, a number the warnings' table below uses to cut
// it off.
const std::string k1 = "[    2.100000] usb 1-1: device descriptor read/64, error -71\n";
const std::string k2 = "[    2.300000] usb 1-1: device not accepting address 3, error -71\n";
const std::string k3 =
    "[  905.000000] EXT4-fs (mmcblk0p2): warning: mounting fs with errors, running e2fsck is "
    "recommended\n";
const std::string k4 = "[  905.100000] hwmon hwmon1: Undervoltage detected!\n";

// Expected text.
const std::string T0 = "2026-03-04T10:00:00+01:00";
// These times are spelled out, not computed from firstPass. Whoever moves firstPass has to change
// them, the UTC ones below and the --since and --until arguments of the cases together.
const std::string T15 = "2026-03-04T10:15:00+01:00";
const std::string T30 = "2026-03-04T10:30:00+01:00";
const std::string T45 = "2026-03-04T10:45:00+01:00";
const std::string T60 = "2026-03-04T11:00:00+01:00";
const std::string T75 = "2026-03-04T11:15:00+01:00";
// The same in UTC.
const std::string U0 = "2026-03-04T09:00:00Z";
const std::string U15 = "2026-03-04T09:15:00Z";
const std::string U30 = "2026-03-04T09:30:00Z";
// Follows a time directly, as in T0 + restarted. The word for the kind of event is padded to seven
// columns and followed by two spaces, so "usb", "kernel" and "note" in the expected texts carry
// more spaces than "restart".
const std::string restarted = "  restart  the service started\n";
const std::string rootLine = "Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
// The tool's own form of a device: number and speed first, then each interface with its class and
// driver, joined by "; " where there are several. A root hub, as in rootLine, keeps the order of
// the lsusb line.
const std::string hubLine = "Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n";
const std::string keyboardLine = "Dev 3, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid\n";
// The path column is as wide as the longest path of the event, plus two spaces. Here that is
// "usb1", so "1-2" gets one space of padding. An event that also holds 1-2.3 needs one more column
// on every line, so such cases spell their baseline out and cannot use this string.
const std::string bareBaseline = "  = usb1  " + rootLine + "  = 1-2   " + hubLine;

// How the test lays a file down: `plain` as written, `gzip` packed by compressBackup, `gzipCut`
// packed and then shortened by 64 bytes, and `directory` as a directory of that name, whose
// content is ignored.
enum class Packing { plain, gzip, gzipCut, directory };

struct LogFile {
    // The name before packing. A gzip file is listed without ".gz" here, while the expected
    // messages name it with the suffix.
    std::string name;
    std::string content;
    Packing packing = Packing::plain;
};

// One run of the tool: the files to lay down, the arguments, and what must come back. Members with
// a default can be left off at the end of an entry, so a case that prints nothing to the error
// output stops after `out`.
struct Case {
    // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters
    // and digits only.
    const char* name;
    std::vector<LogFile> files;
    std::vector<std::string> args;  // "DIR" stands for the log directory
    // Compared byte for byte with no placeholders put in. The paths of the scratch directory
    // differ from run to run, so they could not be expected here.
    std::string out;
    std::string err = {};  // "DIR" for the directory, "N" for the count of bytes read
    // 0 when the history could be given, even if notes were printed about skipped files or bytes;
    // 1 when there was no log to read or a file could not be read to its end, although the history
    // from the other files is still printed; 2 when the arguments were wrong, in which case the
    // usage text follows the message.
    int status = 0;
    // Matched against the end of the path, so a packed backup needs its full name with ".gz", as
    // backupAt(14, true) gives it.
    std::string unreadable = {};  // a file whose opening fails with EACCES
};

// Deterministic bytes that deflate cannot shrink much, as one kernel line.
std::string noisyKernelLine(std::size_t size) {
    // The leading stamp makes the tool take the text for a kernel list.
    std::string line = "[    3.000000] ";
    unsigned state = 7;
    while (line.size() < size) {
        // Unsigned arithmetic wraps around, so the sequence is the same on every run. From 7 the
        // first state is 3429651764.
        state = state * 1103515245U + 12345U;
        // The upper bits are used, and the remainder gives characters from '!' to 'z': no line
        // break, space or control byte, so the text stays one line. The first state shifted by 16
        // is 52332, its remainder by 90 is 42, and the character is 'K'.
        line += static_cast<char>('!' + (state >> 16) % 90);
    }
    return line + "\n";
}

// A flapping power supply: the same warning new in the kernel's list again
// and again, each time under a new stamp, until a reboot and after it.
std::string undervoltage(int second) {
    // Two spaces before three digits and one before four keep the stamp at one width, "[
    // 905.100000]" and "[ 1805.100000]". For second 5 it comes out narrower. The message behind
    // the bracket is what the tool counts, so that line still belongs to the same warning.
    std::string line = second < 1000 ? "[  " : "[ ";
    line += std::to_string(second);
    line += ".100000] hwmon hwmon1: Undervoltage detected!\n";
    return line;
}
const std::string u1 = undervoltage(905);
const std::string u2 = undervoltage(1805);
const std::string u3 = undervoltage(2705);
// One second after u3 and first seen in the same list with it. The two lines together count as one
// more time: "again, 2 lines (3rd time since ...)".
const std::string u4 = undervoltage(2706);
const std::string uAfterReboot = undervoltage(5);
// The same bytes as u1. It is a new line all the same, because a list is compared with the list
// before it and not with everything the log ever held.
const std::string uAfterReboot2 = undervoltage(905);
// The undervoltage warning is new in the lists of minutes 15, 30, 45, 60 and 75, which gives the
// count of 5 in the warnings' table and "5th time" at minute 75. Minute 60 counts too, although it
// is printed in full as a baseline after the reboot. k1 and k3 are each new only once. A window
// that starts at minute 30 counts afresh: u2 is then the first sighting and shown in full, and
// minute 45 is the 2nd time.
const std::vector<Rec> flapping = {
    startup(0),
    info(0, k1),
    info(15, k1 + u1),
    info(30, k1 + u1 + u2 + k3),
    info(45, u1 + u2 + u3 + u4),  // the ring buffer let k1 go
    startup(60),
    info(60, uAfterReboot),
    info(75, uAfterReboot + uAfterReboot2),
};
// A warning without its stamp, the form under which the tool recognises a repetition. The full
// lines differ each time and would never match.
const std::string underMessage = "hwmon hwmon1: Undervoltage detected!";
// The message of k3 without stamp and line break, in the form the warnings' table prints it.
const std::string k3Message =
    "EXT4-fs (mmcblk0p2): warning: mounting fs with errors, running e2fsck is recommended";
// The times of the warnings' table are as wide as the reader's zone writes
// them: "2026-03-04T10:00:00+01:00".
const std::string warningsHead =
    "FIRST SEEN                 LAST SEEN                  COUNT  MESSAGE\n";

// The JSON array of a string's bytes, as the tool writes what is not UTF-8.
std::string byteArray(std::string_view bytes) {
    std::string out = "[";
    for (const char c : bytes) {
        // More than the opening bracket means that a number is already there and a comma is due.
        // "ab" gives [97,98], an empty string gives [].
        if (out.size() > 1) {
            out += ',';
        }
        // Without the cast a plain char may be signed, and \xff would come out as -1 instead of
        // 255.
        out += std::to_string(static_cast<unsigned char>(c));
    }
    out += ']';
    return out;
}

// The variables of this file are initialised from top to bottom, so every string a case uses has
// to be defined above this table. The expected texts share some rules: events come in the order of
// the records, removals stand before additions within one event, and a record that changes nothing
// leaves no trace. The JSON cases list devices sorted by path with ports compared as numbers, so
// 1-6 comes before 1-10, while a text baseline keeps the order in which the tree was recorded.
const std::vector<Case> cases = {
    {"Plug",
     {{"log.log", records({startup(0), info(0, bare), info(15, withKeyboard)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine},
    {"UnplugWithoutStartUpRecord",
     {{"log.log", records({info(0, withKeyboard), info(15, bare)})}},
     {"DIR"},
     T0 + "  usb      baseline at the log's start: 2 devices (2 interfaces) on 1 bus\n  = usb1  " +
         rootLine + "  = 1-1   " + keyboardLine + "  = 1-2   " + hubLine + T15 +
         "  usb      1 device removed (1 interface)\n  - 1-1  " + keyboardLine},
    {"DeviceMovesFromAHubPortToARootPort",
     {{"log.log", records({startup(0), info(0, root1 + hub + stickOnHub),
                           info(15, root1 + stickOnRoot + hub)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 2 devices (2 interfaces) on 1 bus\n  = usb1  "
         " " +
         rootLine + "  = 1-2    " + hubLine +
         "  = 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n" + T15 +
         "  usb      1 device added (1 interface), 1 device removed (1 interface)\n"
         "  - 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n"
         "  + 1-1    Dev 5, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n"},
    {"RestartComparesWithTheLastSnapshotsBeforeIt",
     // A keyboard plugged while the service was not running; the same kernel
     // list after the restart is nothing new.
     {{"log.log", records({info(0, bare), info(0, k1), startup(15), info(15, withKeyboard),
                           info(15, k1), info(30, bare)})}},
     {"DIR"},
     T0 + "  usb      baseline at the log's start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T0 + "  kernel   baseline at the log's start: 1 line\n  = " + k1 + T15 +
         restarted + T15 +
         "  usb      1 device added (1 interface) while the service was not running (device "
         "numbers not "
         "compared)\n  + 1-1  " +
         keyboardLine + T30 + "  usb      1 device removed (1 interface)\n  - 1-1  " +
         keyboardLine},
    {"RestartWithNothingChangedIsTheRestartAlone",
     // A restart without a reboot: the kernel list still holds what was shown.
     {{"log.log", records({startup(0), info(0, bare), info(0, k1), startup(15), info(15, bare),
                           info(15, k1), startup(30), info(30, bare), info(30, k1 + k2)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T0 + "  kernel   baseline after the first start: 1 line\n  = " + k1 + T15 +
         restarted + T30 + restarted + T30 +
         "  kernel   1 new line while the service was not running\n  + " + k2},
    {"RebootRenumbersTheSameDevices",
     // Same devices, new device numbers; a kernel list that shares nothing
     // with the last one is a fresh baseline.
     {{"log.log", records({startup(0), info(0, withKeyboard), info(0, k1 + k2), startup(15),
                           info(15, renumbered(withKeyboard)), info(15, k3)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 2 devices (2 interfaces) on 1 bus\n  = usb1 "
         " " +
         rootLine + "  = 1-1   " + keyboardLine + "  = 1-2   " + hubLine + T0 +
         "  kernel   baseline after the first start: 2 lines\n  = " + k1 + "  = " + k2 + T15 +
         restarted + T15 +
         "  kernel   baseline after a reboot (no line in common with the last list): 1 line\n"
         "  = " +
         k3},
    {"RebootWithADeviceGone",
     {{"log.log",
       records({startup(0), info(0, withKeyboard), startup(15), info(15, renumbered(bare))})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 2 devices (2 interfaces) on 1 bus\n  = usb1 "
         " " +
         rootLine + "  = 1-1   " + keyboardLine + "  = 1-2   " + hubLine + T15 + restarted + T15 +
         "  usb      1 device removed (1 interface) while the service was not running (device "
         "numbers not "
         "compared)\n  - 1-1  " +
         keyboardLine},
    {"NewDeviceNumberWithinARunIsARemovalAndAnAddition",
     {{"log.log",
       records({startup(0), info(0, withKeyboard), info(15, renumbered(withKeyboard))})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 2 devices (2 interfaces) on 1 bus\n  = usb1 "
         " " +
         rootLine + "  = 1-1   " + keyboardLine + "  = 1-2   " + hubLine + T15 +
         "  usb      2 devices added (2 interfaces), 2 devices removed (2 interfaces)\n  - 1-1  " +
         keyboardLine + "  - 1-2  " + hubLine +
         "  + 1-1  Dev 5, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid\n"
         "  + 1-2  Dev 4, 480M: If 0 Class=Hub, Driver=hub/4p\n"},
    {"UsbutilsUpgradeIsNotAChange",
     // The same devices in the old and the new layout, then one plug.
     {{"log.log", records({startup(0), info(0, usbutils014), info(15, usbutils018),
                           info(30, usbutils018 + stick018)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 4 devices (5 interfaces) on 2 buses\n" +
         "  = usb2   Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n"
         "  = usb1   Dev 1, Class=root_hub, Driver=xhci_hcd/12p, 480M\n"
         "  = 1-10   Dev 4, 12M: If 0 Class=Vendor Specific Class, Driver=\n"
         "  = 1-2    Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n"
         "  = 1-2.3  Dev 5, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid; If 1 "
         "Class=Human Interface Device, Driver=usbhid\n"
         "  = 1-1    Dev 3, 12M: If 0 Class=, Driver=\n" +
         T30 +
         "  usb      1 device added (1 interface)\n"
         "  + 2-4  Dev 2, 5000M: If 0 Class=Mass Storage, Driver=usb-storage\n"},
    {"DevicesCountedWithTheirInterfaces",
     // Three devices plugged at once; a driver let go of one interface (the
     // device changed: removed and added at its path); a bus appears.
     {{"log.log",
       records({startup(0), info(0, root1), info(15, root1 + adapterOnHub()),
                info(30, root1 + adapterOnHub("")), info(45, root2 + root1 + adapterOnHub(""))})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 0 devices (0 interfaces) on 1 bus\n"
         "  = usb1  " +
         rootLine + T15 +
         "  usb      3 devices added (7 interfaces)\n"
         "  + 1-2    Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p\n"
         "  + 1-2.1  Dev 6, 12M: If 0 Class=Vendor Specific Class, Driver=ftdi_sio; If 1 "
         "Class=Vendor "
         "Specific Class, Driver=ftdi_sio; If 2 Class=Vendor Specific Class, Driver=ftdi_sio; If 3 "
         "Class=Vendor Specific Class, Driver=ftdi_sio\n"
         "  + 1-2.2  Dev 7, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid; If 1 "
         "Class=Human "
         "Interface Device, Driver=usbhid\n" +
         T30 +
         "  usb      1 device added (4 interfaces), 1 device removed (4 interfaces)\n"
         "  - 1-2.1  Dev 6, 12M: If 0 Class=Vendor Specific Class, Driver=ftdi_sio; If 1 "
         "Class=Vendor Specific Class, Driver=ftdi_sio; If 2 Class=Vendor Specific Class, "
         "Driver=ftdi_sio; If 3 Class=Vendor Specific Class, Driver=ftdi_sio\n"
         "  + 1-2.1  Dev 6, 12M: If 0 Class=Vendor Specific Class, Driver=ftdi_sio; If 1 "
         "Class=Vendor Specific Class, Driver=ftdi_sio; If 2 Class=Vendor Specific Class, "
         "Driver=; If 3 Class=Vendor Specific Class, Driver=ftdi_sio\n" +
         T45 +
         "  usb      1 bus added\n  + usb2  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n"},
    {"TornRecordFollowedByAKernelRecord",
     // A write that stopped inside the keyboard's line, then the next record.
     {{"log.log", records({startup(0), info(0, bare)}) +
                      records({info(15, withKeyboard)}).substr(0, 41 + root1.size() + 20) +
                      records({info(15, k1)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T15 +
         "  note     a record torn off where the next one begins (a write that failed "
         "part-way); not used\n" +
         T15 + "  kernel   baseline after the first start: 1 line\n  = " + k1},
    {"RecordsWithoutColours",
     // As a collector stores them once it has stripped the colour sequences.
     {{"log.log", records({startup(0), info(0, bare), info(15, withKeyboard)}, uncoloured)}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine},
    {"FailingProbeKeepsTheLastTree",
     // The service records the failure and then, once, the empty output.
     {{"log.log", records({startup(0), info(0, bare), usbError(15), info(15, ""), usbError(30),
                           info(45, withKeyboard), usbError(60), info(60, ""), info(75, bare)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T15 + "  usb      probe failed (getLsUsb error), 2 times until " + T30 +
         "\n" + T45 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine + T60 +
         "  usb      probe failed (getLsUsb error)\n" + T75 +
         "  usb      1 device removed (1 interface)\n  - 1-1  " + keyboardLine},
    {"MultiLineKernelList",
     {{"log.log", records({startup(0), info(0, k1 + k2), info(15, k2 + k3 + k4)})}},
     {"DIR"},
     T0 + restarted + T0 + "  kernel   baseline after the first start: 2 lines\n  = " + k1 +
         "  = " + k2 + T15 + "  kernel   2 new lines, 1 no longer listed\n  + " + k3 + "  + " + k4},
    {"KernelListEmptiedWhileTheUsbOutputIsEmpty",
     {{"log.log", records({startup(0), usbError(0), info(0, k1), usbError(15), info(15, "")})}},
     {"DIR"},
     T0 + restarted + T0 + "  usb      probe failed (getLsUsb error)\n" + T0 +
         "  kernel   baseline after the first start: 1 line\n  = " + k1 + T15 +
         "  usb      probe failed (getLsUsb error)\n" + T15 +
         "  kernel   0 new lines, 1 no longer listed\n"},
    {"RecordsItCannotPlaceAreNoted",
     {{"log.log", records({info(0, bare),
                           info(0, k1),
                           info(15, ""),
                           info(30, "lsusb: odd\n"),
                           {45, LogLevel::warning, "not ours"}})}},
     {"DIR"},
     T0 + "  usb      baseline at the log's start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T0 + "  kernel   baseline at the log's start: 1 line\n  = " + k1 + T15 +
         "  note     an empty output: cannot tell whether the USB probe or the kernel list gave "
         "it\n" +
         T30 + "  note     a record that is neither a USB tree nor a kernel list (INFO, 1 line)\n" +
         T45 + "  note     a record that is neither a USB tree nor a kernel list (WARN, 1 line)\n"},
    {"RecordSplitAcrossBackupAndLogFile",
     // A rotation that cut a record after the first line of its message.
     {{backupAt(14), records({startup(0), info(0, bare)}) +
                         records({info(15, withKeyboard)}).substr(0, 41 + root1.size())},
      {"log.log",
       records({info(15, withKeyboard)}).substr(41 + root1.size()) + records({info(15, k1)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine +
         T15 + "  kernel   baseline after the first start: 1 line\n  = " + k1},
    {"DamagedGzipIsReadAsFarAsItGoes",
     {{backupAt(14), records({startup(0), info(0, bare), info(0, noisyKernelLine(6000))}),
       Packing::gzipCut},
      {"log.log", records({info(15, withKeyboard)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T0 +
         "  note     a record cut short (damaged or truncated file); not used\n" + T15 +
         "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine,
     "tallowfen-history: DIR/" + backupAt(14, true) +
         ": damaged gzip data (the file ends in the middle of the gzip data); read the N bytes "
         "before the damage\n",
     1},
    {"BackupsInTheOrderOfTheirNamesPlainTwinPreferred",
     {{"log.log", records({info(30, bare)})},
      {backupAt(29), records({info(15, withKeyboard)}), Packing::gzip},
      {backupAt(29), records({info(15, withKeyboard)})},
      {backupAt(14), records({startup(0), info(0, bare)})}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline + T15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine +
         T30 + "  usb      1 device removed (1 interface)\n  - 1-1  " + keyboardLine,
     "tallowfen-history: note: " + backupAt(29, true) +
         " skipped: the same backup is there uncompressed\n"},
    {"SinceAndUntilCompareInstantsWhateverTheZone",
     {{"log.log", records({startup(0), info(0, bare), info(15, withKeyboard), info(30, bare),
                           info(45, withKeyboard)})}},
     {"--since", "2026-03-04T09:10:00Z", "--until=2026-03-04T10:30:00+01:00", "DIR"},
     T15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine + T30 +
         "  usb      1 device removed (1 interface)\n  - 1-1  " + keyboardLine},
    {"SinceAndUntilWithoutAZoneAreTheMachinesLocalTime",
     // This program runs at +01:00.
     {{"log.log", records({startup(0), info(0, bare), info(15, withKeyboard), info(30, bare),
                           info(45, withKeyboard)})}},
     {"--since", "2026-03-04 10:10", "--until=2026-03-04T10:30", "DIR"},
     T15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine + T30 +
         "  usb      1 device removed (1 interface)\n  - 1-1  " + keyboardLine},
    {"UtcReadsTimesWithoutAZoneAndShowsEveryTimeInUtc",
     {{"log.log", records({startup(0), info(0, bare), info(15, withKeyboard), usbError(30),
                           usbError(45), info(60, bare)})}},
     {"--since", "2026-03-04 09:10", "--utc", "DIR"},
     U15 + "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine + U30 +
         "  usb      probe failed (getLsUsb error), 2 times until 2026-03-04T09:45:00Z\n"
         "2026-03-04T10:00:00Z  usb      1 device removed (1 interface)\n  - 1-1  " +
         keyboardLine},
    {"BaselineAfterALaterStartIsAfterTheRestart",
     // The first start recorded nothing; the second is not the first.
     {{"log.log", records({startup(0), startup(15), info(15, bare)})}},
     {"DIR"},
     T0 + restarted + T15 + restarted + T15 +
         "  usb      baseline after the restart: 1 device (1 interface) on 1 bus\n" + bareBaseline},
    {"TimeNotUnderstood",
     {},
     {"--until", "last tuesday", "DIR"},
     "",
     "tallowfen-history: --until: not a time: \"last tuesday\" (e.g. 2024-03-05T14:00:00+01:00, "
     "2024-03-05 14:00, 2024-03-05, yesterday or -2h)\n" +
         std::string(history::usageText()),
     2},
    {"Json",
     {{"log.log", records({startup(0), info(0, bare), info(0, k1), info(15, withKeyboard),
                           info(15, k1 + "[  901.000000] bad \"name\" \\ \x1b[31m \xc3\xa9\t\n" +
                                        "[  902.000000] not UTF-8: \xff\xfe\n"),
                           usbError(30)})}},
     {"--json", "DIR"},
     "{\"time\":\"" + T0 + "\",\"utc\":\"" + U0 + "\",\"kind\":\"restart\"}\n" + "{\"time\":\"" +
         T0 + "\",\"utc\":\"" + U0 +
         R"(","kind":"usb-baseline","after":"first-start","usb_devices":[{"path":"1-2","dev":2,)"
         R"("speed":"480M","interfaces":[{"if":0,"class":"Hub","driver":"hub/4p"}]}],)"
         R"("buses":[{"path":"usb1","driver":"xhci_hcd/4p","speed":"480M"}]})"
         "\n" +
         "{\"time\":\"" + T0 + "\",\"utc\":\"" + U0 +
         "\",\"kind\":\"kernel-baseline\",\"after\":\"first-start\",\"lines\":["
         "\"[    2.100000] usb 1-1: device descriptor read/64, error -71\"]}\n" +
         "{\"time\":\"" + T15 + "\",\"utc\":\"" + U15 +
         R"(","kind":"usb-change","across_restart":false,"usb_removed":[],"usb_added":[{"path":"1-1",)"
         R"("dev":3,"speed":"1.5M","interfaces":[{"if":0,"class":"Human Interface Device",)"
         R"("driver":"usbhid"}]}],"buses_removed":[],"buses_added":[]})"
         "\n" +
         "{\"time\":\"" + T15 + "\",\"utc\":\"" + U15 +
         "\",\"kind\":\"kernel-change\",\"across_restart\":false,\"lines_added\":["
         "\"[  901.000000] bad \\\"name\\\" \\\\ \\u001b[31m \xc3\xa9\\t\"," +
         byteArray("[  902.000000] not UTF-8: \xff\xfe") +
         "],\"repeated\":[],\"lines_gone_count\":0}\n" + "{\"time\":\"" + T30 + "\",\"utc\":\"" +
         U30 + "\",\"kind\":\"usb-probe-failed\",\"failure_count\":1,\"last\":\"" + T30 +
         "\",\"last_utc\":\"" + U30 + "\"}\n"},
    {"JsonMarksWhatChangedAcrossARestart",
     {{"log.log", records({startup(0), info(0, withKeyboard), info(0, k1), startup(15),
                           info(15, renumbered(bare)), info(15, k3)})}},
     {"--json", "--since", T15, "DIR"},
     "{\"time\":\"" + T15 + "\",\"utc\":\"" + U15 + "\",\"kind\":\"restart\"}\n" + "{\"time\":\"" +
         T15 + "\",\"utc\":\"" + U15 +
         R"(","kind":"usb-change","across_restart":true,"usb_removed":[{"path":"1-1","dev":3,)"
         R"("speed":"1.5M","interfaces":[{"if":0,"class":"Human Interface Device",)"
         R"("driver":"usbhid"}]}],"usb_added":[],"buses_removed":[],"buses_added":[]})"
         "\n" +
         "{\"time\":\"" + T15 + "\",\"utc\":\"" + U15 +
         "\",\"kind\":\"kernel-baseline\",\"after\":\"reboot\",\"lines\":[\"" +
         k3.substr(0, k3.size() - 1) + "\"]}\n"},
    {"JsonFieldsReadTheSameInEveryLayout",
     // A device of two interfaces is one element; one without any (only
     // usbutils 016 and later show it) has none; the root hubs are buses.
     {{"log.log", records({info(0, usbutils018)})}},
     {"--json", "DIR"},
     "{\"time\":\"" + T0 + "\",\"utc\":\"" + U0 +
         R"(","kind":"usb-baseline","after":"log-start","usb_devices":[)"
         R"({"path":"1-1","dev":3,"speed":"12M","interfaces":[{"if":0,"class":"","driver":""}]},)"
         R"({"path":"1-2","dev":2,"speed":"480M","interfaces":[{"if":0,"class":"Hub",)"
         R"("driver":"hub/4p"}]},)"
         R"({"path":"1-2.3","dev":5,"speed":"1.5M","interfaces":[{"if":0,)"
         R"("class":"Human Interface Device","driver":"usbhid"},{"if":1,)"
         R"("class":"Human Interface Device","driver":"usbhid"}]},)"
         R"({"path":"1-6","dev":6,"speed":"480M","interfaces":[]},)"
         R"({"path":"1-10","dev":4,"speed":"12M","interfaces":[{"if":0,)"
         R"("class":"Vendor Specific Class","driver":""}]}],)"
         R"("buses":[{"path":"usb1","driver":"xhci_hcd/12p","speed":"480M"},)"
         R"({"path":"usb2","driver":"xhci_hcd/4p","speed":"5000M"}]})"
         "\n"},
    {"TextShowsUnsafeBytesEscaped",
     {{"log.log",
       records({info(0, k1), info(15, k1 + "[  901.000000] \x1b[2J \xff \xc2\x9b \xc3\xa9\r\n")})}},
     {"DIR"},
     T0 + "  kernel   baseline at the log's start: 1 line\n  = " + k1 + T15 +
         "  kernel   1 new line\n  + [  901.000000] \\x1b[2J \\xff \\xc2\\x9b \xc3\xa9\\x0d\n"},
    {"RepeatedWarningIsShownInFullOnceThenCounted",
     {{"log.log", records(flapping)}},
     {"DIR"},
     T0 + restarted + T0 + "  kernel   baseline after the first start: 1 line\n  = " + k1 + T15 +
         "  kernel   1 new line\n  + " + u1 + T30 + "  kernel   2 new lines\n  + " + k3 +
         "  + again (2nd time since " + T15 + "): " + underMessage + "\n" + T45 +
         "  kernel   2 new lines, 2 no longer listed\n"
         "  + again, 2 lines (3rd time since " +
         T15 + "): " + underMessage + "\n" + T60 + restarted + T60 +
         "  kernel   baseline after a reboot (no line in common with the last list): 1 line\n"
         "  = " +
         uAfterReboot + T75 + "  kernel   1 new line\n" + "  + again (5th time since " + T15 +
         "): " + underMessage + "\n"},
    {"RepeatsCountFromWhatTheWindowShows",
     {{"log.log", records(flapping)}},
     {"--since", "2026-03-04T09:30:00Z", "--until", "2026-03-04T09:45:00Z", "DIR"},
     T30 + "  kernel   2 new lines\n  + " + u2 + "  + " + k3 + T45 +
         "  kernel   2 new lines, 2 no longer listed\n"
         "  + again, 2 lines (2nd time since " +
         T30 + "): " + underMessage + "\n"},
    {"JsonRepeated",
     {{"log.log", records(flapping)}},
     {"--json", "--since", "2026-03-04T09:30:00Z", "--until", "2026-03-04T09:45:00Z", "DIR"},
     "{\"time\":\"" + T30 + "\",\"utc\":\"" + U30 +
         "\",\"kind\":\"kernel-change\",\"across_restart\":false,\"lines_added\":[\"" +
         u2.substr(0, u2.size() - 1) + "\",\"" + k3.substr(0, k3.size() - 1) +
         "\"],\"repeated\":[],\"lines_gone_count\":0}\n"
         "{\"time\":\"" +
         T45 + "\",\"utc\":\"2026-03-04T09:45:00Z" +
         "\",\"kind\":\"kernel-change\",\"across_restart\":false,\"lines_added\":[],"
         "\"repeated\":[{\"message\":\"" +
         underMessage + "\",\"entry_count\":2,\"first_seen\":\"" + T30 +
         "\",\"first_seen_utc\":\"2026-03-04T09:30:00Z\",\"line_count\":2}],"
         "\"lines_gone_count\":2}\n"},
    {"Warnings",
     {{"log.log", records(flapping)}},
     {"--warnings", "DIR"},
     warningsHead + T0 + "  " + T0 + "      1  " + k1.substr(15, k1.size() - 16) + "\n" + T15 +
         "  " + T75 + "      5  " + underMessage + "\n" + T30 + "  " + T30 + "      1  " +
         k3Message + "\n"},
    {"WarningsWithinTheWindowTiesByMessage",
     {{"log.log", records(flapping)}},
     {"--warnings", "--since=2026-03-04T09:20:00Z", "--until=2026-03-04T09:50:00Z", "DIR"},
     warningsHead + T30 + "  " + T30 + "      1  " + k3Message + "\n" + T30 + "  " + T45 +
         "      2  " + underMessage + "\n"},
    {"WarningsJsonAndEscaped",
     {{"log.log",
       records({info(0, k1), info(15, k1 + "[  901.000000] bad \"name\" \x1b[31m \xff\n")})}},
     {"--warnings", "--json", "DIR"},
     "{\"kind\":\"warning\",\"message\":\"usb 1-1: device descriptor read/64, error "
     "-71\",\"first_seen\":\"" +
         T0 + "\",\"first_seen_utc\":\"2026-03-04T09:00:00Z\",\"last_seen\":\"" + T0 +
         "\",\"last_seen_utc\":\"2026-03-04T09:00:00Z\",\"snapshot_count\":1}\n" +
         "{\"kind\":\"warning\",\"message\":" + byteArray("bad \"name\" \x1b[31m \xff") +
         ",\"first_seen\":\"" + T15 +
         "\",\"first_seen_utc\":\"2026-03-04T09:15:00Z\",\"last_seen\":\"" + T15 +
         "\",\"last_seen_utc\":\"2026-03-04T09:15:00Z\",\"snapshot_count\":1}\n"},
    {"WarningsOfALogWithoutKernelLists",
     {{"log.log", records({startup(0), info(0, bare)})}},
     {"--warnings", "DIR"},
     warningsHead},
    {"MissingDirectory",
     {},
     {"DIR/nowhere"},
     "",
     "tallowfen-history: open DIR/nowhere: no such file or directory\n",
     1},
    {"EmptyDirectory",
     {},
     {"DIR"},
     "",
     "tallowfen-history: no log.log and no backup of it in DIR\n",
     1},
    {"LogFileThatIsADirectory",
     {{backupAt(14), records({startup(0), info(0, bare)})}, {"log.log", "", Packing::directory}},
     {"DIR"},
     T0 + restarted + T0 +
         "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline,
     "tallowfen-history: note: log.log skipped: a directory, not a regular file\n"},
    {"UnreadableBackup",
     {{backupAt(14), records({startup(0), info(0, bare)}), Packing::gzip},
      {"log.log", records({info(15, withKeyboard)})}},
     {"DIR"},
     T15 + "  usb      baseline at the log's start: 2 devices (2 interfaces) on 1 bus\n  = usb1  " +
         rootLine + "  = 1-1   " + keyboardLine + "  = 1-2   " + hubLine,
     "tallowfen-history: open DIR/" + backupAt(14, true) + ": permission denied\n",
     1,
     backupAt(14, true)},
    {"BytesBeforeTheFirstRecord",
     {{"log.log", "half a line\n" + records({info(0, bare)})}},
     {"DIR"},
     T0 + "  usb      baseline at the log's start: 1 device (1 interface) on 1 bus\n" +
         bareBaseline,
     "tallowfen-history: note: log.log: 12 bytes outside any record skipped\n"},
    {"SummaryAndWarningsTogether",
     {},
     {"--warnings", "--summary", "DIR"},
     "",
     "tallowfen-history: --summary and --warnings are two views: give one of them\n" +
         std::string(history::usageText()),
     2},
    {"UnknownOption",
     {},
     {"--colour", "DIR"},
     "",
     "tallowfen-history: unknown option --colour\n" + std::string(history::usageText()),
     2},
};

// GoogleTest finds this function through the namespace of Case, so it must stay next to it. A
// failure then shows the name of the case and not a dump of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: each case makes its own scratch directory and file system inside the test body,
// so the cases do not depend on each other or on their order.
class History : public testing::TestWithParam<Case> {};

// `from` must not be empty, since an empty string is found at every position and the loop would
// not end. Both callers pass either "DIR" or the scratch path, which the test has checked.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the text just put in. A directory whose own path contains "DIR" is
    // therefore not replaced a second time.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Lays the files of the case down in a fresh directory, runs the tool in this process with its
// output caught in strings, and compares output, messages and status. The last three checks do not
// stop the test, so a failing case shows all of its differences at once.
TEST_P(History, GivesTheExactOutput) {
    const Case& c = GetParam();
    ScratchDir dir;
    // With an empty path the files below would be written somewhere other than in the scratch
    // directory, so the test stops here.
    ASSERT_FALSE(dir.path().empty());
    auto& fs = platform::posixFileSystem();
    // The order of the files in a case counts when two share a name. The case with the plain twin
    // lists the gzip file first: it is packed, and the plain file is then written anew under the
    // uncompressed name, which leaves both in the directory.
    for (const LogFile& file : c.files) {
        const std::string path = dir / file.name;
        if (file.packing == Packing::directory) {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            continue;
        }
        // A gzip file starts as a plain one too, because compressBackup works on a file that is
        // already there.
        ASSERT_TRUE(testing_support::writeFile(path, file.content));
        if (file.packing == Packing::plain) {
            continue;
        }
        // The cases with only a packed backup rely on the plain file being gone after this. If it
        // stayed, the tool would prefer it and neither the damage nor the refused opening would
        // show.
        ASSERT_TRUE(logging::compressBackup(fs, path, dir.path()));
        if (file.packing == Packing::gzipCut) {
            // A gzip file ends with 8 bytes of checksum and length, so cutting 64 also takes 56
            // bytes of the compressed data. The case ends its backup with a 6000-byte line that
            // hardly shrinks, so the cut falls inside that record and the two before it can still
            // be read.
            ASSERT_EQ(::truncate((path + ".gz").c_str(),
                                 testing_support::statOf(path + ".gz").st_size - 64),
                      0);
        }
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // Also serves arguments that only begin with the placeholder, such as "DIR/nowhere".
        args.push_back(replaceAll(arg, "DIR", dir.path()));
    }
    // The views point into the strings of `args`, so that vector must be complete before they are
    // made and must outlive the run. Another push_back could move the strings and leave the views
    // dangling.
    const std::vector<std::string_view> views(args.begin(), args.end());
    FaultFileSystem faulty;
    if (!c.unreadable.empty()) {
        // The refusal is injected rather than set with the mode of the file, since permission bits
        // would not stop a process that runs as root.
        faulty.fail({.op = Op::open, .pathSuffix = c.unreadable, .errnum = EACCES, .times = 0});
    }
    // The tool does its file access through the file system given here, and leaves what it prints
    // in io.out and io.err.
    history::ToolIo io{faulty};
    // 3600 seconds east of UTC. This is the zone for arguments that name none: "2026-03-04 10:10"
    // is 09:10 UTC here, so minute 0 falls outside the window and minute 15 inside. With --utc the
    // same reading needs "09:10".
    io.zone = testing_support::fixedZone(3600);
    const int status = history::runHistoryTool(views, io);
    EXPECT_EQ(io.out, c.out);
    // Only the messages are normalised. The scratch path turns back into "DIR", and the count of
    // bytes read before the damage becomes "N", because it depends on how zlib happened to pack
    // the data.
    const std::string err =
        std::regex_replace(replaceAll(io.err, dir.path(), "DIR"),
                           std::regex("read the [0-9]+ bytes"), "read the N bytes");
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(status, c.status);
}

// The lambda takes the name from the case, so one of them can be run with a filter such as
// Logs/History.GivesTheExactOutput/Plug. Without it the cases would be numbered and the numbers
// would shift with each new entry.
INSTANTIATE_TEST_SUITE_P(Logs, History, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Only the form of the version is checked, three numbers with dots, so a release does not have to
// touch this test. No directory is given: --version has to work without one.
TEST(HistoryVersion, IsTheReleaseNumber) {
    const std::array<std::string_view, 1> args{"--version"};
    history::ToolIo io{platform::posixFileSystem()};
    io.zone = testing_support::fixedZone(3600);
    EXPECT_EQ(history::runHistoryTool(args, io), 0);
    EXPECT_TRUE(
        std::regex_match(io.out, std::regex("tallowfen-history [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << io.out;
    EXPECT_EQ(io.err, "");
}

// Relative times count from the moment the tool runs.
TEST(HistoryRelativeTimes, CountFromNow) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(testing_support::writeFile(
        dir / "log.log", records({startup(0), info(0, bare), info(15, withKeyboard)})));
    // The clock stands at 09:30 UTC and the keyboard appears at 09:15. "-16min" gives 09:14, so
    // that event is inside the window while those of 09:00 are not, and the output must begin with
    // it. "14 min ago" gives 09:16 and "now" 09:30, both too late. The first value also shows that
    // an argument with a leading dash is taken as the value of --since and not as an option.
    for (const auto& [since, shown] :
         {std::pair{"-16min", true}, std::pair{"14 min ago", false}, std::pair{"now", false}}) {
        const std::array<std::string_view, 4> args{"--since", since, "--until", "+1h"};
        // The directory is only known at run time and goes behind the options, so the fixed array
        // is copied into a vector that can grow.
        std::vector<std::string_view> all(args.begin(), args.end());
        all.push_back(dir.path());
        history::ToolIo io{platform::posixFileSystem()};
        io.zone = testing_support::fixedZone(3600);
        // Replaces the real clock, without which the distance to the records of 2026 would change
        // from day to day.
        io.now = firstPass + 30min;
        EXPECT_EQ(history::runHistoryTool(all, io), 0) << since;
        EXPECT_EQ(io.out.starts_with(T15 + "  usb      1 device added"), shown) << since << io.out;
    }
}

// One gzip member of `content`, as a tool that did not come from the service
// could make it.
std::string gzipMember(std::string_view content) {
    // The zeroed struct leaves the allocation functions null, which makes zlib use its defaults.
    z_stream z{};
    // Adding 16 to the window bits asks for a gzip header and trailer in place of zlib's own. The
    // checks in this function are EXPECT, because ASSERT returns without a value and cannot stand
    // in a function that gives back a string.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after the initialisation, so it takes the gzip wrapper and the
    // settings into account. With that much room, one call of deflate with Z_FINISH can take all
    // the input and reach the end of the stream.
    std::string out(deflateBound(&z, content.size()), '\0');
    // zlib declares the input pointer without const but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts off the part of the bound that was not used; trailing zero bytes would not belong to
    // the member and would spoil the joining of several.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Bytes of address space the process holds now.
std::size_t addressSpace() {
    // The first number in statm is the total size of the process in pages. If the file cannot be
    // read, `pages` stays 0 and the callers' limit is 64 MiB in all instead of 64 MiB more.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A backup copied from somewhere: a few hundred kilobytes of gzip that inflate
// to 256 MiB of well-formed records. The tool runs in a child whose address
// space may grow by 64 MiB at most: it must read the backup as far as the
// size limit, say that it gave up there (status 1), and go on to log.log,
// instead of inflating it whole.
TEST(HistoryOfACraftedBackup, IsRefusedPastTheSizeLimitInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Ends the test here, so nothing below runs in such a build.
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A start, a tree and a kernel list. From the second round on the tree and the list are the
    // same as before, so each further round adds only a restart to the history.
    const std::string cycle = records({startup(0), info(0, bare), info(0, k1)});
    std::string content;
    // Whole rounds only, until there are at least 4 MiB, so one member can follow another without
    // breaking a record.
    while (content.size() < (4U << 20)) {
        content += cycle;
    }
    const std::string member = gzipMember(content);
    std::string crafted;
    // The number of members so far times the size of one unpacked. With a little over 4 MiB each,
    // 64 members reach 256 MiB. gzip allows members one after the other and they unpack to one
    // stream, so the content is compressed only once. The tool's limit of 10485760 bytes falls in
    // the third member, which means it has to read past the end of the first.
    while (crafted.size() / member.size() * content.size() < (256U << 20)) {
        crafted += member;
    }
    // clear() alone keeps the memory. Space the process still holds but no longer uses would be
    // part of the size measured in the child, and the child could use it again on top of its 64
    // MiB.
    content.clear();
    content.shrink_to_fit();
    // The name already ends in ".gz" and the bytes are already packed, so this file does not go
    // through compressBackup.
    ASSERT_TRUE(testing_support::writeFile(dir / backupAt(14, true), crafted));
    ASSERT_TRUE(testing_support::writeFile(dir / "log.log", records({info(15, withKeyboard)})));

    // A limit on address space holds for the whole process, so it is set in a child and the test
    // program itself goes on without one.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child must not use ASSERT or return, as it would then carry on as a second copy of the
    // test program. It reports through its exit code, and _exit skips destructors, so the child
    // does not clean up the scratch directory that the parent still owns.
    if (child == 0) {
        // The size at this moment plus 64 MiB, so what the test program already occupies does not
        // count against the tool. The hard limit is asked to be unlimited; where it is already
        // lower and may not be raised, the call fails and the child ends with 10.
        const rlimit limit{addressSpace() + (64U << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(10);
        }
        const std::array<std::string_view, 1> args{dir.path()};
        history::ToolIo io{platform::posixFileSystem()};
        io.zone = testing_support::fixedZone(3600);
        const int status = history::runHistoryTool(args, io);
        const std::string refused = dir / backupAt(14, true) +
                                    ": holds more than 10485760 bytes, more than the service "
                                    "ever writes to one file; not read past them\n";
        // The output must open with the first round in full and then two bare restarts, which
        // shows that the repeated tree and list were compared and found unchanged. How many
        // restarts follow depends on how many rounds fit below the limit, so the event from
        // log.log is only searched for. It also proves that the tree of the backup was kept: the
        // keyboard counts as added and not as part of a new baseline.
        const bool ok =
            status == 1 && io.err == "tallowfen-history: " + refused &&
            io.out.starts_with(
                T0 + restarted + T0 +
                "  usb      baseline after the first start: 1 device (1 interface) on 1 bus\n" +
                bareBaseline + T0 + "  kernel   baseline after the first start: 1 line\n  = " + k1 +
                T0 + restarted + T0 + restarted) &&
            io.out.find(T15 + "  usb      1 device added (1 interface)") != std::string::npos;
        ::_exit(ok ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ran out of memory may well be aborted by an uncaught exception. It then has no
    // exit code, and the signal is the useful thing to print.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: not the expected result";
}

// A kernel that never says the same thing twice: a quarter of a million
// distinct messages, over 64 MiB as a table. The table keeps what fits in its
// budget, says how many sightings it left out, and the tool stays within a
// 64 MiB address space.
TEST(WarningsOfManyDistinctMessages, AreCappedWithANoteInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    // 12 lists of 20000 lines give 240000 messages, each seen exactly once. The sum at the end of
    // the child rests on that.
    constexpr int perList = 20000;
    constexpr int lists = 12;
    // Two lists a file, as the service rotates at 5 MB.
    std::string file;
    // A line is about 110 bytes long, so two lists come to some 4.5 million bytes, well below the
    // 10485760 that the test above names as the limit for one file.
    for (int n = 0; n < lists; ++n) {
        std::string list;
        for (int i = 0; i < perList; ++i) {
            list += '[';
            list += std::to_string(1000 + n) + "." + std::to_string(100000 + i);
            // The number runs on across the lists: list 1 starts at 20000 where list 0 ended at
            // 19999. It has to differ in the message itself, since the stamp is not part of what
            // the table compares.
            list += "] nvme nvme0: I/O " + std::to_string(n * perList + i);
            list += " QID 3 timeout, aborting; controller at 0000:01:00.0 did not answer in time\n";
        }
        file += records({info(n, list)});
        // Every second list closes a file: minutes 1, 3, 5, 7 and 9 name five backups, and minute
        // 11 is the last and goes to log.log. `lists` must stay even, or the last list would never
        // be written.
        if (n % 2 == 1) {
            ASSERT_TRUE(
                testing_support::writeFile(dir / (n + 1 < lists ? backupAt(n) : "log.log"), file));
            file.clear();
        }
    }

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{addressSpace() + (64U << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(10);
        }
        const std::array<std::string_view, 2> args{"--warnings", dir.path()};
        history::ToolIo io{platform::posixFileSystem()};
        io.zone = testing_support::fixedZone(3600);
        // A full table is no failure: the status must be 0 and the shortfall only a note.
        if (history::runHistoryTool(args, io) != 0) {
            ::_exit(11);
        }
        std::smatch note;
        // The whole error output has to match, so the note must be its only message. `note` refers
        // to the characters of io.err, which therefore has to stay unchanged until the number has
        // been read.
        if (!std::regex_match(io.err, note,
                              std::regex("tallowfen-history: note: the warnings fill the 4 MiB "
                                         "the table may hold: ([0-9]+) sightings of messages "
                                         "not listed left out\n"))) {
            ::_exit(12);
        }
        // One line per message, less the heading.
        const auto rows = static_cast<std::size_t>(std::ranges::count(io.out, '\n')) - 1;
        // Because no message comes twice, each row stands for one sighting, and rows and left-out
        // sightings must add up to 240000. Both must be above zero: the table has to keep
        // something, and the budget has to have been reached.
        const std::size_t leftOut = std::stoul(note[1]);
        ::_exit(rows > 0 && leftOut > 0 && rows + leftOut == perList * lists ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    // Each code marks how far the child got, as its own output is not seen here.
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no limit set, 11: failed, 12: no note, 13: rows and sightings do not add up";
}

}  // namespace
