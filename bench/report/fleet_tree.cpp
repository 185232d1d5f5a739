/*
 * Reuses a kept device tree when its stamp line matches, and otherwise generates one and writes it
 * to disk. For a device number, one seeded generator decides the board, the events and their
 * times; USB and kernel texts become formatted records, which are split between a gzip backup and
 * log.log. The byte counts summed on the way go into the stamp, which is written last, so that a
 * run stopped midway is generated again. As a device's draws share one generator, adding, dropping
 * or reordering a draw changes what follows for that device.
 */
#include "report/fleet_tree.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "logging/log_record.hpp"
#include "logging/text_formatter.hpp"
#include "record_texts.hpp"

namespace report {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bump when the trees change, so that kept trees are made again.
constexpr std::string_view generatorVersion = "fleet tree 2";

// A small deterministic generator per device: the same tree on every run.
class Dice {
public:
    // The added 1 keeps the state nonzero for device 0, since xorshift maps zero to zero forever.
    // Multiplying by an odd constant is reversible modulo 2^64, so different device numbers start
    // from different states.
    explicit Dice(int device)
        : state_(0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(device + 1)) {}
    // Each of the three xor-shifts is reversible, so a nonzero state never becomes zero. The
    // result is bits 11 to 42 of the state.
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 11);
    }
    // Gives 0 to n - 1; n must be above 0, because it is the divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // below(100) gives 0 to 99, so chance(45) holds for the 45 values 0 to 44.
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// One interface of a device below a root hub.
struct UsbNode {
    int depth;  // 1 directly on the root hub
    int port;
    int dev;
    // Nodes with the same port and dev but different interface numbers are one device, like the
    // kiosk's keyboard with interfaces 0 and 1.
    int interface;
    std::string_view cls;     // empty: none known
    std::string_view driver;  // empty: none bound
    std::string_view speed;
    bool bare = false;  // a device without an interface (usbutils 018 only shows it)
};

struct RootHub {
    int bus;
    std::string_view driver;  // "xhci_hcd/4p"
    std::string_view speed;
    // In print order, a hub before what hangs on it: only depth and position tell which node is
    // the parent.
    std::vector<UsbNode> nodes;
};

using UsbTree = std::vector<RootHub>;

// The boards of the fleet, as their USB trees are on a quiet day.
UsbTree boardTree(int kind) {
    // The caller gets a tree of its own each time, so calling again with the same kind undoes
    // plugStick. Bus 1 comes last in each of these trees, and plugStick depends on that.
    switch (kind) {
        case 0:  // a board with a VL805 controller: a 4-port hub and nothing on it
            return {{2, "xhci_hcd/4p", "5000M", {}},
                    {1, "xhci_hcd/1p", "480M", {{1, 1, 2, 0, "Hub", "hub/4p", "480M"}}}};
        case 1:  // an older board: a hub with its on-board network adapter
            return {{1,
                     "dwc_otg/1p",
                     "480M",
                     {{1, 1, 2, 0, "Hub", "hub/5p", "480M"},
                      {2, 1, 3, 0, "Vendor Specific Class", "smsc95xx", "480M"}}}};
        case 2:  // a gateway: a hub, its network adapter, a serial adapter
            return {{2, "xhci_hcd/4p", "5000M", {}},
                    {1,
                     "xhci_hcd/1p",
                     "480M",
                     {{1, 1, 2, 0, "Hub", "hub/4p", "480M"},
                      {2, 1, 3, 0, "Vendor Specific Class", "lan78xx", "480M"},
                      {2, 2, 4, 0, "Vendor Specific Class", "ftdi_sio", "12M"}}}};
        default:  // a kiosk: keyboard, a radio dongle nobody has a driver for
            return {{2, "xhci_hcd/4p", "5000M", {}},
                    {1,
                     "xhci_hcd/1p",
                     "480M",
                     {{1, 1, 2, 0, "Hub", "hub/4p", "480M"},
                      {2, 1, 3, 0, "Human Interface Device", "usbhid", "1.5M"},
                      {2, 1, 3, 1, "Human Interface Device", "usbhid", "1.5M"},
                      {2, 3, 5, 0, "", "", "12M"}}}};
    }
}

// The stick hangs at depth 2 on the last root hub, below the hub that each board has at depth 1.
// Port 4 and device number 9 are taken on none of the boards. The tree must not be empty, and a
// second call would list the stick twice.
void plugStick(UsbTree& tree) {
    tree.back().nodes.push_back({2, 4, 9, 0, "Mass Storage", "usb-storage", "480M"});
}

// lsusb -t as usbutils 014 prints it (Debian 12: buses descending, numbers
// as they are, empty values empty) or 018 (Debian 13: buses ascending,
// numbers of three digits, "[unknown]" and "[none]", bare devices shown).
std::string lsusb(const UsbTree& tree, bool usbutils018) {
    std::string out;
    char line[200];
    // Pointers, so that reversing the print order leaves the caller's tree, and its bus 1 at the
    // end, as they are.
    std::vector<const RootHub*> hubs;
    for (const auto& hub : tree) {
        hubs.push_back(&hub);
    }
    // The tree needs at least one hub. Buses {2, 1} count as descending: the 018 layout reverses
    // them to 1, 2, and the 014 layout leaves them. With a single hub the order makes no
    // difference.
    const bool descending = hubs.front()->bus > hubs.back()->bus;
    if (usbutils018 == descending) {
        std::reverse(hubs.begin(), hubs.end());
    }
    // The texts are string views, so each is printed with an explicit length (%.*s) instead of
    // relying on a terminating null.
    for (const RootHub* hub : hubs) {
        (void)std::snprintf(
            line, sizeof line,
            usbutils018 ? "/:  Bus %03d.Port 001: Dev 001, Class=root_hub, Driver=%.*s, %.*s\n"
                        : "/:  Bus %02d.Port 1: Dev 1, Class=root_hub, Driver=%.*s, %.*s\n",
            hub->bus, static_cast<int>(hub->driver.size()), hub->driver.data(),
            static_cast<int>(hub->speed.size()), hub->speed.data());
        out += line;
        for (const UsbNode& n : hub->nodes) {
            // A node at depth 2 is indented by eight spaces, one directly on the root hub by four.
            out.append(static_cast<std::size_t>(4 * n.depth), ' ');
            if (n.bare) {
                if (usbutils018) {
                    (void)std::snprintf(line, sizeof line, "|__ Port %03d: Dev %03d, %.*s\n",
                                        n.port, n.dev, static_cast<int>(n.speed.size()),
                                        n.speed.data());
                    out += line;
                }
                continue;
            }
            // The kiosk's dongle thus prints "Class=, Driver=, 12M" in the old layout and
            // "Class=[unknown], Driver=[none], 12M" in the new one.
            const std::string_view cls = n.cls.empty() && usbutils018 ? "[unknown]" : n.cls;
            const std::string_view driver = n.driver.empty() && usbutils018 ? "[none]" : n.driver;
            (void)std::snprintf(
                line, sizeof line,
                usbutils018 ? "|__ Port %03d: Dev %03d, If %d, Class=%.*s, Driver=%.*s, %.*s\n"
                            : "|__ Port %d: Dev %d, If %d, Class=%.*s, Driver=%.*s, %.*s\n",
                n.port, n.dev, n.interface, static_cast<int>(cls.size()), cls.data(),
                static_cast<int>(driver.size()), driver.data(), static_cast<int>(n.speed.size()),
                n.speed.data());
            out += line;
        }
    }
    return out;
}

// Warnings and errors as boards' kernels print them at boot and later.
constexpr std::array<std::string_view, 16> kernelLines{
    "usb 1-1: device descriptor read/64, error -71",
    "usb 1-1.3: device not accepting address 5, error -71",
    "EXT4-fs (mmcblk0p2): warning: mounting fs with errors, running e2fsck is recommended",
    "hwmon hwmon1: Undervoltage detected!",
    "mmc0: Timeout waiting for hardware interrupt - CMD52 arg 0x00000c00",
    "brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Apr 15 2021 03:03:20 version "
    "7.45.234",
    "cfg80211: failed to load regulatory.db",
    "vc4-drm gpu: [drm] Couldn't stop firmware display driver: -22",
    "dwc2 3f980000.usb: supply vusb_d not found, using dummy regulator",
    "lan78xx 1-1.1:1.0 eth0: No External EEPROM. Setting MAC Speed",
    "w1_master_driver w1_bus_master1: Family 28 for 28.00000a1b2c3d is not registered.",
    "spi-bcm2835 fe204000.spi: could not get clk: -517",
    "i2c i2c-1: sendbytes: NAK bailout.",
    "rtc-ds1307 1-0068: hctosys: unable to read the hardware clock",
    "EXT4-fs warning (device mmcblk0p2): ext4_dx_add_entry:2497: Directory index full!",
    "Under-voltage detected! (0x00050005)",
};

// Only the whole part of `seconds` is used, the six decimals are drawn: 4.2 gives "[    4." and a
// random fraction. Callers keep lines in order by passing times that differ in their whole
// seconds.
std::string kernelLine(Dice& dice, double seconds) {
    char line[160];
    const std::string_view text =
        kernelLines[static_cast<std::size_t>(dice.below(kernelLines.size()))];
    // snprintf returns the full length even if it had to cut, and the string is built from that
    // length, so a line must stay below 160 bytes. The longest text here has 95 characters, after
    // a prefix of 15.
    const int n = std::snprintf(line, sizeof line, "[%5d.%06d] %.*s\n", static_cast<int>(seconds),
                                dice.below(1000000), static_cast<int>(text.size()), text.data());
    return {line, static_cast<std::size_t>(n)};
}

// The backup followed by the log is the whole day in order. An empty backupName means that there
// was no rotation, and fleetTree then writes log.log alone.
struct DeviceLog {
    std::string backup;  // records of the compressed backup, if any
    std::string log;     // records of log.log
    std::string backupName;
};

// One device's day (see the header).
DeviceLog deviceDay(int device) {
    Dice dice(device);
    const logging::TextFormatter formatter(
        {.coloursForced = false, .coloursDisabled = true, .absoluteTime = true});
    const auto day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15};
    // The day starts 0 to 899 seconds after midnight UTC, within the length of one pass in
    // `later`.
    auto t = std::chrono::system_clock::time_point(day) + std::chrono::seconds{dice.below(900)};
    // Taken from the number and not drawn, so that the halves are exact: odd devices print the 018
    // layout, even ones the 014 layout.
    const bool usbutils018 = device % 2 == 1;
    const int board = dice.below(4);
    UsbTree tree = boardTree(board);
    std::string kernel;
    // The count, 4 to 9, is drawn once in the initialiser, before the draws of the lines. The
    // times run 1.5, 4.2, 6.9 and so on, so no two share a whole second.
    for (int i = 0, n = 4 + dice.below(6); i < n; ++i) {
        kernel += kernelLine(dice, 1.5 + i * 2.7);
    }
    std::vector<std::string> records;
    // Moving t on after each record gives the records of one batch rising times. It also leaves t
    // one second past the latest record, which the backup's name counts on.
    const auto add = [&](const std::string& message) {
        records.push_back(formatter.format({logging::LogLevel::info, t, message}));
        t += 1s;
    };
    // Uses the tree and kernel text as they are when called, so a restart later in the day repeats
    // a stick still plugged in and a warning added since.
    const auto start = [&] {
        add(std::string(startupText) + "info");
        add(lsusb(tree, usbutils018));
        add(kernel);
    };
    // One pass is 900 seconds, so later(4) moves the clock on by an hour.
    const auto later = [&](int passes) { t += std::chrono::seconds{900 * passes}; };
    start();
    if (dice.chance(50)) {
        later(1 + dice.below(30));
        plugStick(tree);
        add(lsusb(tree, usbutils018));
        // Drawn only if a stick was plugged; in the other cases it stays in until the end of the
        // day.
        if (dice.chance(60)) {
            later(1 + dice.below(20));
            tree = boardTree(board);
            add(lsusb(tree, usbutils018));
        }
    }
    if (dice.chance(45)) {
        later(1 + dice.below(30));
        // The new line is stamped 1800 to 36900 seconds after boot, past all the boot lines. The
        // record then carries the whole kernel text, not just the new line.
        kernel += kernelLine(dice, 900.0 * (2 + dice.below(40)));
        add(kernel);
    }
    if (dice.chance(50)) {
        later(1 + dice.below(20));
        start();
    }
    DeviceLog out;
    std::size_t first = 0;
    // Remainders 0, 1 and 2 of 20 are the 15 %. The size check keeps the argument of below() above
    // 0. With 5 records below(4) gives 0 to 3, so `first` is 4 down to 1, and both the backup and
    // log.log get at least one record.
    if (device % 20 < 3 && records.size() > 1) {
        // The collector rotated once: all but the latest records went to the
        // backup, named after the rotation's local time (UTC here).
        first = records.size() - 1 -
                static_cast<std::size_t>(dice.below(static_cast<int>(records.size()) - 1));
        for (std::size_t i = 0; i < first; ++i) {
            out.backup += records[i];
        }
        // t - 1s is the time of the latest record. Subtracting the day leaves the time since
        // midnight, so 03:10:05 ends the name in T03-10-05.000.log.gz.
        const auto stamp = std::chrono::floor<std::chrono::seconds>(t - 1s);
        const auto dayOf = std::chrono::floor<std::chrono::days>(stamp);
        const std::chrono::year_month_day ymd{dayOf};
        const std::chrono::hh_mm_ss hms{stamp - dayOf};
        char name[64];
        (void)std::snprintf(
            name, sizeof name, "log-%04d-%02u-%02uT%02ld-%02ld-%02ld.000.log.gz",
            static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
            static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
        out.backupName = name;
    }
    // `first` is still 0 without a rotation, so log.log then gets all the records.
    for (std::size_t i = first; i < records.size(); ++i) {
        out.log += records[i];
    }
    return out;
}

std::string gzipped(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own. The zeroed z_stream selects zlib's default allocator.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    // deflateBound needs the initialised stream. It bounds the output of a single Z_FINISH call,
    // so anything but Z_STREAM_END below is an error and not a call for more room.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    // zlib declares its input pointer without const but only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A short write counts as a failure, and any failure ends the program. fleetTree has not written
// its stamp by then, so the next run starts the tree over.
void writeFile(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        (void)std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// The order of the fields is the one fleetTree reads back: version and device count as the prefix,
// then the three figures. For 1000 devices the line begins "fleet tree 2 1000 " and ends in 150.
std::string stampOf(const FleetTree& tree) {
    std::ostringstream s;
    s << generatorVersion << ' ' << tree.devices << ' ' << tree.recordBytes << ' ' << tree.fileBytes
      << ' ' << tree.withBackup << '\n';
    return s.str();
}

}  // namespace

// Padding to six digits makes names sort by number up to 999999; a larger number just makes a
// longer name.
std::string fleetDeviceName(int device) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "board-%06d", device);
    return name;
}

FleetTree fleetTree(const fs::path& cache, int devices) {
    const fs::path root = cache / std::to_string(devices);
    // The stamp lies beside the tree and not in it, so the root holds nothing but device
    // directories. Trees of different sizes can be kept side by side.
    const fs::path stamp = cache / (std::to_string(devices) + ".stamp");
    FleetTree tree{root, devices};
    {
        std::ifstream kept(stamp);
        std::string line;
        // The space at the end matters: without it the prefix for 100 devices would also match a
        // stamp for 1000.
        const std::string prefix =
            std::string(generatorVersion) + ' ' + std::to_string(devices) + ' ';
        if (std::getline(kept, line) && line.starts_with(prefix) && fs::is_directory(root)) {
            std::istringstream figures(line.substr(prefix.size()));
            if (figures >> tree.recordBytes >> tree.fileBytes >> tree.withBackup) {
                return tree;
            }
        }
    }
    (void)std::fprintf(stderr, "generating a collector tree of %d devices (kept for later runs)\n",
                       devices);
    // The stamp goes before the tree, so that it never vouches for a half-removed one.
    fs::remove(stamp);
    fs::remove_all(root);
    fs::create_directories(root);
    for (int i = 1; i <= devices; ++i) {
        const fs::path dir = root / fleetDeviceName(i);
        fs::create_directory(dir);
        const DeviceLog day = deviceDay(i);
        if (!day.backupName.empty()) {
            const std::string packed = gzipped(day.backup);
            writeFile(dir / day.backupName, packed);
            tree.fileBytes += packed.size();
            // The backup counts here at its unpacked size but in fileBytes at its packed size;
            // log.log is plain and adds the same to both.
            tree.recordBytes += day.backup.size();
            ++tree.withBackup;
        }
        writeFile(dir / "log.log", day.log);
        tree.fileBytes += day.log.size();
        tree.recordBytes += day.log.size();
    }
    std::ofstream(stamp) << stampOf(tree);
    return tree;
}

}  // namespace report
