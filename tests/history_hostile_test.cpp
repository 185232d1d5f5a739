// tallowfen-history on what a broken device, a local user or whoever filled a
// collector's directories could put before it: FIFOs, sockets, directories
// and symbolic links under a log's or a backup's name, links among a fleet's
// devices, record headers quoted inside a kernel line, bytes that would steer
// a terminal, failures days apart, a clock that went back, and backups made
// to grow one record without end. Each on a real scratch directory, with the
// exact output, messages and exit status.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_logger.hpp"
#include "env_guard.hpp"
#include "file_test_support.hpp"
#include "fixed_zone.hpp"
#include "history/allocator_settings.hpp"
#include "history/history_tool.hpp"
#include "history/views/display_text.hpp"
#include "history/views/json_writer.hpp"
#include "logging/backup_name.hpp"
#include "logging/text_formatter.hpp"
#include "platform/unique_fd.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using logging::LogLevel;
using testing_support::EnvGuard;
using testing_support::ScratchDir;

namespace {

// Records are made at 10:00 UTC plus their minute, which may be negative.
const sys_seconds ten = sys_days{2026y / 3 / 4} + 10h;

struct Rec {
    int minute;
    LogLevel level;
    std::string message;
};

Rec startup(int minute) {
    return {minute, LogLevel::info, startupMessage(LogLevel::info)};
}
Rec usbError(int minute) {
    return {minute, LogLevel::error, "getLsUsb error"};
}
Rec info(int minute, std::string message) {
    return {minute, LogLevel::info, std::move(message)};
}

enum class Colours { on, off };

// Records as the service writes them, or as a collector stores them.
std::string records(const std::vector<Rec>& recs, Colours colours = Colours::on) {
    const EnvGuard zone("TZ", "UTC0");
    const logging::TextFormatter formatter(
        {.coloursForced = colours == Colours::on, .absoluteTime = true});
    std::string out;
    for (const Rec& rec : recs) {
        const auto time = time_point_cast<system_clock::duration>(ten + minutes{rec.minute});
        out += formatter.format(logging::LogRecord{rec.level, time, rec.message});
    }
    return out;
}

// The stamp of a record at `minute`.
std::string at(int minute) {
    const EnvGuard zone("TZ", "UTC0");
    return records({info(minute, "")}, Colours::off).substr(5, 20);
}

std::string backupAt(int minute, bool gz = false) {
    return logging::makeBackupName("log", ".log", ten + minutes{minute}) + (gz ? ".gz" : "");
}

const std::string root1 = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
const std::string keyboard =
    "    |__ Port 1: Dev 3, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n";
const std::string keyboardLine = "Dev 3, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid";
const std::string keyboardJson = R"({"path":"1-1","dev":3,"speed":"1.5M","interfaces":[{"if":0,)"
                                 R"("class":"Human Interface Device","driver":"usbhid"}]})";
const std::string k1 = "[    2.100000] usb 1-1: device descriptor read/64, error -71\n";
const std::string k2 = "[    2.300000] usb 1-1: device not accepting address 3, error -71\n";

const std::string restarted = "  restart  the service started\n";
const std::string baseline =
    "  usb      baseline after the first start: 0 devices (0 interfaces) on 1 bus\n"
    "  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
const std::string plugged =
    "  usb      1 device added (1 interface)\n  + 1-1  " + keyboardLine + "\n";

// What a scratch directory holds: entries of every kind a directory can.
enum class Kind { file, fifo, socket, directory, link };

struct Item {
    std::string path;  // under the scratch directory
    Kind kind = Kind::file;
    std::string content = {};  // a file's bytes, or a link's target
};

void make(const ScratchDir& dir, const Item& item) {
    const std::string path = dir / item.path;
    const std::string parent = path.substr(0, path.rfind('/'));
    if (!testing_support::exists(parent)) {
        ASSERT_EQ(std::system(("mkdir -p '" + parent + "'").c_str()), 0);
    }
    switch (item.kind) {
        case Kind::file:
            ASSERT_TRUE(testing_support::writeFile(path, item.content));
            return;
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            return;
        case Kind::socket: {
            const platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
            return;
        }
        case Kind::directory:
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            return;
        case Kind::link:
            ASSERT_EQ(::symlink(item.content.c_str(), path.c_str()), 0);
            return;
    }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<std::string> args;  // "DIR" stands for the scratch directory
    std::string out;
    std::string err = {};  // "DIR" for the scratch directory
    int status = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, GivesTheExactOutput) {
    const Case& c = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const Item& item : c.items) {
        make(dir, item);
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(replaceAll(arg, "DIR", dir.path()));
    }
    const std::vector<std::string_view> views(args.begin(), args.end());
    history::ToolIo io{platform::posixFileSystem()};
    io.zone = history::utcZone();
    const int status = history::runHistoryTool(views, io);
    EXPECT_EQ(io.out, c.out);
    EXPECT_EQ(replaceAll(io.err, dir.path(), "DIR"), c.err);
    EXPECT_EQ(status, c.status);
}

// A file outside every log directory, as a password file would be.
const Item secret{"etc/shadow", Kind::file, "root:$6$salt$hash:19000:0:99999:7:::\n"};
const std::string device = records({startup(0), info(0, root1)});
const std::string deviceOut = at(0) + restarted + at(0) + baseline;

// A kernel warning that quotes what a local user chose (a file or process
// name) shaped as a record header; dmesg escapes control bytes, so a
// coloured one arrives as text.
const std::string quoting =
    "[  905.000000] audit: comm=\"INFO[2030-01-01T00:00:00Z] getLsUsb error\" exe=/tmp/x\n"
    "[  905.000001] audit: name=\"\\x1b[31mERRO\\x1b[0m[2030-01-01T00:00:00Z] x\"\n"
    "[  905.100000] hwmon hwmon1: Undervoltage detected!\n";
const std::string quotingShown =
    "  kernel   3 new lines\n"
    "  + [  905.000000] audit: comm=\"INFO[2030-01-01T00:00:00Z] getLsUsb error\" exe=/tmp/x\n"
    // The kernel wrote the escape as text, which shows with its backslash
    // escaped: never as what a real ESC shows as.
    "  + [  905.000001] audit: name=\"\\\\x1b[31mERRO\\\\x1b[0m[2030-01-01T00:00:00Z] x\"\n"
    "  + [  905.100000] hwmon hwmon1: Undervoltage detected!\n";

// Bytes that would steer a terminal or reorder a line: ESC, a C1 CSI, the
// right-to-left override and isolate, and a right-to-left mark.
const std::string steering =
    "[  906.000000] x \x1b[2J \xc2\x9b \xe2\x80\xae \xe2\x81\xa7 \xe2\x80\x8f\n";

const std::vector<Case> cases = {
    {"AFifoUnderABackupNameIsSkipped",
     // The service moves a FIFO found at log.log aside under a backup name.
     // Other names are not the tool's, whatever they are.
     {{"dev/" + backupAt(-5), Kind::fifo},
      {"dev/log.log", Kind::file, device},
      {"dev/last-heard", Kind::fifo},
      {"dev/log.log.1", Kind::link, "/etc/passwd"}},
     {"DIR/dev"},
     deviceOut,
     "tallowfen-history: note: " + backupAt(-5) + " skipped: a FIFO, not a regular file\n"},
    {"LinksAreNeverFollowedNotEvenToAFileBesideThem",
     {secret,
      {"dev/" + backupAt(-9), Kind::file, device},
      {"dev/" + backupAt(-5), Kind::link, backupAt(-9)},
      {"dev/log.log", Kind::link, "../etc/shadow"}},
     {"DIR/dev"},
     deviceOut,
     "tallowfen-history: note: " + backupAt(-5) +
         " skipped: a symbolic link, not a regular file\n"
         "tallowfen-history: note: log.log skipped: a symbolic link, not a regular file\n"},
    {"SocketsAndDirectoriesUnderBackupNamesAreSkipped",
     {{"dev/" + backupAt(-9, true), Kind::socket},
      {"dev/" + backupAt(-5), Kind::directory},
      {"dev/log.log", Kind::file, device}},
     {"DIR/dev"},
     deviceOut,
     "tallowfen-history: note: " + backupAt(-9, true) +
         " skipped: a socket, not a regular file\n"
         "tallowfen-history: note: " +
         backupAt(-5) + " skipped: a directory, not a regular file\n"},
    {"NothingButAFifoIsAnError",
     {{"dev/log.log", Kind::fifo}},
     {"DIR/dev"},
     "",
     "tallowfen-history: nothing to read in DIR/dev: no log file there is a regular file\n"
     "tallowfen-history: note: log.log skipped: a FIFO, not a regular file\n",
     1},
    {"AFleetNeverLeavesItsRootAndAFifoCostsItsDeviceAlone",
     {secret,
      {"outside/log.log", Kind::file, records({startup(-30)})},
      {"fleet/board-a/log.log", Kind::file, device},
      {"fleet/board-b/log.log", Kind::fifo},
      {"fleet/board-c", Kind::link, "../outside"},
      {"fleet/board-d/log.log", Kind::link, "../../etc/shadow"},
      {"fleet/board-e", Kind::link, "board-a"},
      {"fleet/notes.txt", Kind::file, "not a device"},
      {"fleet/shadow", Kind::link, "../etc/shadow"}},
     {"--fleet", "DIR/fleet"},
     at(0) + "  board-a  " + restarted.substr(2) + at(0) + "  board-a  " + baseline.substr(2),
     "tallowfen-history: DIR/fleet/board-c is a symbolic link: not followed\n"
     "tallowfen-history: DIR/fleet/board-e is a symbolic link: not followed\n"
     "tallowfen-history: DIR/fleet/shadow is a symbolic link: not followed\n"
     "tallowfen-history: nothing to read in DIR/fleet/board-b: no log file there is a regular "
     "file\n"
     "tallowfen-history: note: board-b: log.log skipped: a FIFO, not a regular file\n"
     "tallowfen-history: nothing to read in DIR/fleet/board-d: no log file there is a regular "
     "file\n"
     "tallowfen-history: note: board-d: log.log skipped: a symbolic link, not a regular file\n",
     1},
    {"ALinkNamedWithDeviceIsNotFollowed",
     {{"outside/log.log", Kind::file, device}, {"fleet/board-c", Kind::link, "../outside"}},
     {"--fleet", "DIR/fleet", "--device", "board-c"},
     "",
     "tallowfen-history: DIR/fleet/board-c is a symbolic link: not followed\n",
     1},
    {"AQuotedHeaderDoesNotSplitAKernelRecord",
     {{"dev/log.log", Kind::file,
       records({startup(0), info(0, k1), info(15, k1 + quoting), info(30, k1 + quoting + k2)})}},
     {"DIR/dev"},
     at(0) + restarted + at(0) + "  kernel   baseline after the first start: 1 line\n  = " + k1 +
         at(15) + quotingShown + at(30) + "  kernel   1 new line\n  + " + k2},
    {"AQuotedHeaderDoesNotSplitACollectorsRecord",
     {{"fleet/dev/log.log", Kind::file,
       records({startup(0), info(0, k1), info(15, k1 + quoting), info(30, k1 + quoting + k2)},
               Colours::off)}},
     {"--fleet", "DIR/fleet"},
     at(0) + "  dev  " + restarted.substr(2) + at(0) +
         "  dev  kernel   baseline after the first start: 1 line\n  = " + k1 + at(15) + "  dev" +
         quotingShown + at(30) + "  dev  kernel   1 new line\n  + " + k2},
    {"BytesThatSteerATerminalAreEscapedInText",
     {{"dev/log.log", Kind::file, records({info(0, k1), info(15, k1 + steering)})}},
     {"DIR/dev"},
     at(0) + "  kernel   baseline at the log's start: 1 line\n  = " + k1 + at(15) +
         "  kernel   1 new line\n"
         "  + [  906.000000] x \\x1b[2J \\xc2\\x9b \\u202e \\u2067 \\u200f\n"},
    {"BytesThatSteerATerminalAreEscapedInJson",
     {{"dev/log.log", Kind::file, records({info(0, k1), info(15, k1 + steering)})}},
     {"--json", "--since", at(15), "DIR/dev"},
     "{\"time\":\"" + at(15) + "\",\"utc\":\"" + at(15) +
         "\",\"kind\":\"kernel-change\",\"across_restart\":false,\"lines_added\":[\"[  906.000000] "
         "x "
         "\\u001b[2J \\u009b \\u202e \\u2067 \\u200f\"],\"repeated\":[],\"lines_gone_count\":0}\n"},
    {"MessagesOnStandardErrorAreEscaped",
     {{"fleet/dev\x1b]0;owned\x07\xe2\x80\xae/log.log", Kind::fifo},
      {"fleet/ok/log.log", Kind::file, device}},
     {"--fleet", "DIR/fleet", "--device", "ok", "--device", "dev\x1b[2J\xff", "--device",
      "dev\x1b]0;owned\x07\xe2\x80\xae"},
     // The column is as wide as the longest name shown, escaped, up to its
     // cap.
     at(0) + "  ok" + std::string(23, ' ') + "  " + restarted.substr(2) + at(0) + "  ok" +
         std::string(23, ' ') + "  " + baseline.substr(2),
     "tallowfen-history: no device dev\\x1b[2J\\xff in DIR/fleet\n"
     "tallowfen-history: nothing to read in DIR/fleet/dev\\x1b]0;owned\\x07\\u202e: no log "
     "file there is a regular file\n"
     "tallowfen-history: note: dev\\x1b]0;owned\\x07\\u202e: log.log skipped: a FIFO, not a "
     "regular file\n",
     1},
    {"FailuresWithGoodPassesBetweenAreApart",
     // The tree after each failure is the one before it: no entry, but the
     // probe worked again.
     {{"dev/log.log", Kind::file,
       records({startup(0), info(0, root1), usbError(15), info(15, ""), info(30, root1),
                usbError(2000), info(2000, ""), usbError(2015), usbError(2030),
                info(2045, root1)})}},
     {"DIR/dev"},
     at(0) + restarted + at(0) + baseline + at(15) + "  usb      probe failed (getLsUsb error)\n" +
         at(2000) + "  usb      probe failed (getLsUsb error), 3 times until " + at(2030) + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Trees, Hostile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A board without a real-time clock starts on a saved time 35 minutes behind
// its last record, and runs on until the clock is right again.
const std::string clockBack =
    records({startup(0), info(0, root1), info(15, root1 + keyboard), startup(-20), info(-20, root1),
             info(-10, k1), info(30, k1 + k2)});
const std::string clockBackText =
    at(0) + restarted + at(0) + baseline + at(15) + plugged + at(-20) +
    "  restart  the service started (the device's clock went back by 35 min)\n" + at(-20) +
    "  usb      1 device removed (1 interface) while the service was not running (device numbers "
    "not "
    "compared) (the device's clock went back by 35 min)\n"
    "  - 1-1  " +
    keyboardLine + "\n" + at(-10) +
    "  kernel   baseline after the restart: 1 line (the device's clock went back by 25 min)\n"
    "  = " +
    k1 + at(30) + "  kernel   1 new line\n  + " + k2;

struct ClockCase {
    const char* name;
    std::vector<std::string> args;  // "DIR" for the device's directory
    std::string out;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class ClockWentBack : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockWentBack, KeepsTheLogsOrderAndPlacesEachEntryAtItsOwnTime) {
    const ClockCase& c = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    make(dir, {"fleet/a/log.log", Kind::file, clockBack});
    // Another device with entries on both sides of the one whose clock went
    // back: its own time decides where they go.
    make(dir, {"fleet/b/log.log", Kind::file, records({startup(-15), startup(16)})});
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(replaceAll(arg, "DIR", dir.path()));
    }
    const std::vector<std::string_view> views(args.begin(), args.end());
    history::ToolIo io{platform::posixFileSystem()};
    io.zone = history::utcZone();
    EXPECT_EQ(history::runHistoryTool(views, io), 0);
    EXPECT_EQ(io.out, c.out);
    EXPECT_EQ(io.err, "");
}

std::string inFleet(const std::string& text, const std::string& device) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos) + 1;
        std::string line = text.substr(pos, end - pos);
        if (!line.starts_with(" ")) {
            line.insert(20, "  " + device);
        }
        out += line;
        pos = end;
    }
    return out;
}

// clockBackText in the pieces that lie at one time each.
std::string clockBackAt(int minute, int until) {
    const std::size_t from = clockBackText.find(at(minute));
    return until == 0 ? clockBackText.substr(from)
                      : clockBackText.substr(from, clockBackText.find(at(until)) - from);
}

const std::vector<ClockCase> clockCases = {
    {"Text", {"DIR/fleet/a"}, clockBackText},
    // 10:10 to 10:20: the plug alone; what was written while the clock was
    // behind lies at its own times, before the window.
    {"TimeWindow", {"--since", at(10), "--until", at(20), "DIR/fleet/a"}, at(15) + plugged},
    {"JsonAtTheirOwnTime",
     {"--json", "--since", at(-20), "--until", at(-20), "DIR/fleet/a"},
     "{\"time\":\"" + at(-20) + "\",\"utc\":\"" + at(-20) +
         "\",\"kind\":\"restart\",\"clock_went_back\":2100}\n"
         "{\"time\":\"" +
         at(-20) + "\",\"utc\":\"" + at(-20) +
         R"(","kind":"usb-change","across_restart":true,"usb_removed":[)" + keyboardJson +
         R"(],"usb_added":[],"buses_removed":[],"buses_added":[],"clock_went_back":2100})" + "\n"},
    // Among a fleet's, each entry at its own time, the device's too.
    {"FleetOrder",
     {"--fleet", "DIR/fleet"},
     inFleet(clockBackAt(-20, -10), "a") + inFleet(at(-15) + restarted, "b") +
         inFleet(clockBackAt(-10, 30).substr(0, clockBackAt(-10, 30).find(at(0))), "a") +
         inFleet(clockBackText.substr(0, clockBackText.find(at(15))), "a") +
         inFleet(clockBackAt(15, -20), "a") + inFleet(at(16) + restarted, "b") +
         inFleet(clockBackAt(30, 0), "a")},
};

INSTANTIATE_TEST_SUITE_P(Logs, ClockWentBack, testing::ValuesIn(clockCases),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                             return info.param.name;
                         });

// A bad real-time clock starts the device in 2099 once, then the right time
// comes back: what was written after it still falls in its window, and the
// summary's last record is the last one written, not the latest time.
TEST(ClockJumpedForward, CostsTheEntriesAfterItNothing) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const int jump =
        static_cast<int>(duration_cast<minutes>(sys_days{2099y / 1 / 1} - ten).count());
    make(dir, {"dev/log.log", Kind::file,
               records({startup(0), info(0, root1), startup(jump), info(jump, root1), startup(5),
                        info(5, root1 + keyboard), info(10, k1)})});
    const auto run = [&dir](std::vector<std::string> args) {
        args.push_back(dir / "dev");
        const std::vector<std::string_view> views(args.begin(), args.end());
        history::ToolIo io{platform::posixFileSystem()};
        io.zone = history::utcZone();
        io.now = ten + 30min;
        EXPECT_EQ(history::runHistoryTool(views, io), 0);
        EXPECT_EQ(io.err, "");
        return io.out;
    };
    const std::string window = run({"--since", at(1), "--until", at(20)});
    EXPECT_TRUE(window.starts_with(at(5) + restarted.substr(0, restarted.size() - 1) +
                                   " (the device's "
                                   "clock went back by 26600 d 13 h 55 min)\n"))
        << window;
    EXPECT_NE(window.find(at(5) + "  usb      1 device added (1 interface) while the service was "
                                  "not running"),
              std::string::npos)
        << window;
    EXPECT_NE(window.find(at(10) + "  kernel   baseline after the restart: 1 line"),
              std::string::npos)
        << window;
    const std::string summary = run({"--summary", "--json"});
    EXPECT_NE(summary.find("\"last_record\":\"" + at(10) + "\",\"last_record_utc\":\"" + at(10) +
                           "\",\"last_start\":\"" + at(5) + "\""),
              std::string::npos)
        << summary;
    const std::string warnings = run({"--warnings", "--since", at(1)});
    EXPECT_NE(warnings.find(at(10) + "  " + at(10) + "      1  usb 1-1: device descriptor"),
              std::string::npos)
        << warnings;
}

// A directory may hold any number of files: of each kind of message only
// the first hundred are kept, and the rest counted.
TEST(ManyEntries, MessagesAboutThemAreBounded) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    make(dir, {"dev/log.log", Kind::file, device});
    std::string expected;
    for (int i = 0; i < 103; ++i) {
        const std::string name = backupAt(-200 + i);
        make(dir, {"dev/" + name, Kind::fifo});
        if (i < 100) {
            expected +=
                "tallowfen-history: note: " + name + " skipped: a FIFO, not a regular file\n";
        }
    }
    expected += "tallowfen-history: note: ... and 3 more entries skipped: not regular files\n";
    const std::vector<std::string> args{dir / "dev"};
    const std::vector<std::string_view> views(args.begin(), args.end());
    history::ToolIo io{platform::posixFileSystem()};
    io.zone = history::utcZone();
    EXPECT_EQ(history::runHistoryTool(views, io), 0);
    EXPECT_EQ(io.out, deviceOut);
    EXPECT_EQ(io.err, expected);
}

// The one escaping of outside bytes, in both forms: what could mislead a
// reader escaped, and never two inputs alike (a real ESC and the text
// "\x1b", two different bytes that are not UTF-8).
TEST(OutsideText, EscapesWhatCouldMisleadAReaderInBothForms) {
    struct Escape {
        std::string bytes;
        std::string text;
        std::string json;  // the whole value
    };
    const std::vector<Escape> escapes = {
        {"plain, tab\tand \xc3\xa9 \xf0\x9f\x94\x8c", "plain, tab\tand \xc3\xa9 \xf0\x9f\x94\x8c",
         "\"plain, tab\\tand \xc3\xa9 \xf0\x9f\x94\x8c\""},
        {"\x1b[2J\r\n\x7f", "\\x1b[2J\\x0d\\x0a\\x7f", "\"\\u001b[2J\\r\\n\\u007f\""},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0", "\"\\u0080\\u009f\xc2\xa0\""},
        // Bidirectional controls.
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u061c\\u200e\\u200f", "\"\\u061c\\u200e\\u200f\""},
        {"\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf", "\\u202a\\u202e\xe2\x80\xaf",
         "\"\\u202a\\u202e\xe2\x80\xaf\""},
        {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa", "\xe2\x81\xa5\\u2066\\u2069\\u206a",
         "\"\xe2\x81\xa5\\u2066\\u2069\\u206a\""},
        // What shows nothing: a zero-width space, joiner, soft hyphen, byte
        // order mark, a tag past U+FFFF, the line separator.
        {"dev\xe2\x80\x8b-a\xe2\x80\x8d\xc2\xad\xef\xbb\xbf\xf3\xa0\x80\x81\xe2\x80\xa8",
         "dev\\u200b-a\\u200d\\u00ad\\ufeff\\U000e0001\\u2028",
         "\"dev\\u200b-a\\u200d\\u00ad\\ufeff\\udb40\\udc01\\u2028\""},
        // Not UTF-8: each byte as itself, and in JSON the array of them.
        {"\xff \xe2\x80 \xed\xa0\x80", "\\xff \\xe2\\x80 \\xed\\xa0\\x80",
         "[255,32,226,128,32,237,160,128]"},
        {"\xfe", "\\xfe", "[254]"},
        // The backslash: "\x1b" as text, never as an ESC.
        {"\"quoted\" \\x1b", "\"quoted\" \\\\x1b", "\"\\\"quoted\\\" \\\\x1b\""},
    };
    for (const Escape& e : escapes) {
        std::string text;
        history::appendDisplayText(e.bytes, text);
        EXPECT_EQ(text, e.text) << e.text;
        std::string json;
        history::appendJsonString(e.bytes, json);
        EXPECT_EQ(json, e.json) << e.json;
    }
}

// Plain text is taken eight bytes at a time: a byte to escape anywhere in
// such a stretch, of every kind, is escaped as it is alone, and the plain
// bytes around it go as they are.
TEST(OutsideText, EscapesEachByteWhereverItLiesInALongStretch) {
    const std::string plain = "abcdefghijklmnopqrstuvwx";
    for (const std::string& special : {std::string(1, '\0'), std::string("\x1f"), std::string("\""),
                                       std::string("\\"), std::string("\x7f"), std::string("\x80"),
                                       std::string("\xc3\xa9"), std::string("\xe2\x80\x8e")}) {
        std::string alone;
        history::appendDisplayText(special, alone);
        std::string aloneJson;
        history::appendJsonString(special, aloneJson);
        for (std::size_t at = 0; at <= 16; ++at) {
            const std::string before = plain.substr(0, at);
            const std::string after = plain.substr(at);
            std::string bytes = before;
            bytes += special;
            bytes += after;
            std::string expected = before;
            expected += alone;
            expected += after;
            std::string text;
            history::appendDisplayText(bytes, text);
            EXPECT_EQ(text, expected) << at;
            // In JSON a byte that is not UTF-8 makes the whole value the
            // array of its bytes.
            std::string expectedJson = aloneJson.starts_with('[') ? "[" : "\"";
            if (aloneJson.starts_with('[')) {
                for (const char c : bytes) {
                    expectedJson += std::to_string(static_cast<unsigned char>(c)) + ",";
                }
                expectedJson.back() = ']';
            } else {
                expectedJson += before;
                expectedJson += aloneJson.substr(1, aloneJson.size() - 2);
                expectedJson += after;
                expectedJson += '"';
            }
            std::string json;
            history::appendJsonString(bytes, json);
            EXPECT_EQ(json, expectedJson) << at;
        }
    }
}

// Bytes of address space the process holds now.
std::size_t addressSpace() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs the tool on `args` in a child whose address space may grow by
// `room` bytes at most; the child's exit status: 0 when the tool gave
// `status` and its output and messages passed `check`, 10 when no limit
// could be set, 11 otherwise.
template <class Check>
int underLimit(std::size_t room, const std::vector<std::string>& args, int status, Check check) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{addressSpace() + room, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(10);
        }
        // As the tool's process does, under the limit it started with.
        history::applyAllocatorSettings();
        const std::vector<std::string_view> views(args.begin(), args.end());
        history::ToolIo io{platform::posixFileSystem()};
        io.zone = history::utcZone();
        const int got = history::runHistoryTool(views, io);
        if (got == status && check(io.out, io.err)) {
            ::_exit(0);
        }
        const std::string shown = "status " + std::to_string(got) + "\nout:\n" +
                                  io.out.substr(0, 2000) + "\nerr:\n" + io.err.substr(0, 2000);
        (void)std::fputs(shown.c_str(), stderr);
        ::_exit(11);
    }
    int waited = 0;
    if (child < 0 || ::waitpid(child, &waited, 0) != child) {
        return -1;
    }
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
}

// One record header, then backups that hold no header at all: what the
// service never writes, made to grow one record across every file: `count`
// backups of `bytes` of kernel lines each, a few kilobytes of gzip each.
void craftBackups(const ScratchDir& dir, const std::string& device, int count, std::size_t bytes) {
    const std::string line = "[ 100000.000000] usb 1-1: reset\n";
    std::string lines;
    lines.reserve(bytes);
    while (lines.size() + line.size() <= bytes) {
        lines += line;
    }
    const std::string later = testing_support::gzip(lines);
    // Two gzip members, one file: the header, then the lines.
    const std::string first =
        testing_support::gzip(records({info(-400, "")}).substr(0, 36)) + later;
    for (int i = 0; i < count; ++i) {
        make(dir, {device + "/" + backupAt(-399 + i, true), Kind::file, i == 0 ? first : later});
    }
    make(dir, {device + "/log.log", Kind::file,
               device == "one" ? records({info(0, root1)}) : records({startup(0)})});
}

TEST(ManyCraftedBackups, NoRecordGrowsPastTheLargestTheServiceWrites) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    craftBackups(dir, "one", 40, 10000000);
    const int one = underLimit(
        64U << 20, {dir / "one"}, 0, [&](const std::string& out, const std::string& err) {
            return out == at(-400) +
                              "  note     a record larger than the service ever writes, cut after "
                              "5242922 bytes (the rest skipped up to the next record); not used\n" +
                              at(0) +
                              "  usb      baseline at the log's start: 0 devices (0 interfaces) on "
                              "1 bus\n"
                              "  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n" &&
                   err.starts_with("tallowfen-history: note: " + backupAt(-399, true) + ": ") &&
                   err.ends_with(backupAt(-360, true) +
                                 ": 10000000 bytes outside any record skipped\n");
        });
    EXPECT_EQ(one, 0) << "10: no limit set, 11: not the expected result";
}

TEST(ManyCraftedBackups, AFleetReadsSeveralSuchDevicesInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const char* device : {"fleet/a", "fleet/b", "fleet/c", "fleet/d"}) {
        craftBackups(dir, device, 20, 2000000);
    }
    // Each reader thread beyond the first reserves its stack.
    const int fleet =
        underLimit((64U + 3 * 8) << 20, {"--fleet", dir / "fleet"}, 0,
                   [&](const std::string& out, const std::string&) {
                       return out.find("cut after 5242922 bytes") != std::string::npos &&
                              out.ends_with(at(0) + "  d  " + restarted.substr(2));
                   });
    EXPECT_EQ(fleet, 0) << "10: no limit set, 11: not the expected result";
}

// Kernel lists as large as the service writes, 99,000 lines each and every
// line new at each record: the most a device's reading holds. A fleet reads
// several devices at once, and each such device alone takes tens of
// megabytes to compare; only one reading at a time may be that large.
TEST(LargeSnapshots, AFleetComparesThemOneDeviceAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string first;
    std::string second;
    for (int i = 0; i < 99000; ++i) {
        const std::string stamp = std::to_string(100000 + i);
        first.append("[").append(stamp).append(".000000] a\n");
        second.append("[").append(stamp).append(".000000] b\n");
    }
    const std::string backup =
        testing_support::gzip(records({info(0, first), info(15, second), info(30, first)}), 1);
    for (const char* device : {"fleet/a", "fleet/b", "fleet/c", "fleet/d"}) {
        make(dir, {std::string(device) + "/" + backupAt(40, true), Kind::file, backup});
        make(dir, {std::string(device) + "/log.log", Kind::file, records({startup(45)})});
    }
    const int fleet =
        underLimit((64U + 3 * 8) << 20, {"--fleet", dir / "fleet"}, 0,
                   [&](const std::string& out, const std::string&) {
                       return out.find(at(30) +
                                       "  d  kernel   99000 new lines, "
                                       "99000 no longer listed\n") != std::string::npos &&
                              out.ends_with(at(45) + "  d  " + restarted.substr(2));
                   });
    EXPECT_EQ(fleet, 0) << "10: no limit set, 11: not the expected result";
}

}  // namespace
