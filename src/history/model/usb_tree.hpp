#pragma once
// The USB tree as `lsusb -t` prints it, one line per root hub and per device
// interface:
//   /:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M
//       |__ Port 2: Dev 3, If 0, Class=Hub, Driver=hub/4p, 480M
//           |__ Port 1: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M
// A line names only its own port; where a device sits is the chain of ports
// from its root hub, so the path of a line is built from the lines above it
// that are indented less ("1-2.1" above: bus 1, port 2, then port 1; "usb1"
// for the root hub). Siblings and buses may come in any order.
//
// Lines are grouped into devices: the lines of one path and device number are
// one device, each of them one of its interfaces. A root-hub line is the bus
// itself, not a device attached to it: it stays apart, marked as a bus. A
// line without a port (where the tree's form is not understood) is a device
// of its own, shown as it was printed.
//
// usbutils 016 and later print the same tree differently: every bus, port and
// device number with three digits ("Bus 001.Port 001: Dev 001", "Port 003:
// Dev 002, If 0"), "Driver=[none]" and "Class=[unknown]" where older versions
// leave the value empty, and a line for a device without any interface
// ("|__ Port 002: Dev 005, 480M"), which older versions omit. Trees are
// compared in a form that every version prints alike, so an upgrade of
// usbutils is not a change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace history {

// A tree's lines, every non-empty one in order, each as its path ("usb1",
// "1-2.1"; "?" where the line has no parent) and its text (the line without
// indentation, tree marks and its own port), held in one buffer.
class UsbTree {
public:
    void add(std::string_view path, std::string_view text);
    [[nodiscard]] std::size_t size() const { return lines_.size(); }
    [[nodiscard]] std::string_view path(std::size_t i) const {
        return std::string_view(bytes_).substr(lines_[i].at, lines_[i].pathSize);
    }
    [[nodiscard]] std::string_view text(std::size_t i) const {
        return std::string_view(bytes_).substr(lines_[i].at + lines_[i].pathSize,
                                               lines_[i].textSize);
    }

    bool threeDigits = false;  // numbers written as usbutils 016 and later do

    // The memory the tree holds, about.
    [[nodiscard]] std::size_t heldBytes() const {
        return bytes_.capacity() + lines_.capacity() * sizeof(Line);
    }

private:
    struct Line {
        std::uint32_t at;
        std::uint32_t pathSize;
        std::uint32_t textSize;
    };
    std::string bytes_;
    std::vector<Line> lines_;
};

// What a root-hub line holds, and every other line lacks.
inline constexpr std::string_view rootHubClass = "Class=root_hub";

// Whether `line` is a root-hub line: "/:  Bus NN.Port N: Dev N, Class=root_hub, ...".
bool isRootHubLine(std::string_view line);

UsbTree parseUsbTree(std::string_view tree);

struct UsbInterface {
    long number = 0;
    std::string deviceClass;  // empty where lsusb shows none
    std::string driver;       // empty where no driver is bound
};

struct UsbDevice {
    std::string path;         // "1-2.1"; "usb1" for a bus; "?" where the line has no parent
    std::optional<long> dev;  // the device number, where the line has one
    std::optional<std::string> speed;
    std::vector<UsbInterface> interfaces;  // by interface number; none for a bus
    bool bus = false;                      // a root hub: the bus itself
    // The first line's text: what a bus, or a line not understood, shows.
    std::string text;
    std::optional<std::string> driver = {};  // a bus's, where its line names one
};

// How many devices, not counting buses, and how many interfaces they have.
struct UsbCount {
    std::size_t devices = 0;
    std::size_t interfaces = 0;
    std::size_t buses = 0;
};
UsbCount countDevices(const std::vector<UsbDevice>& devices);

// How two trees are compared: by the devices of each that the other lacks.
// A device is the same when its path, number, speed and every interface
// (number, class, driver) are: a device whose interfaces changed is one
// removed and one added at the same path. Two trees on either side of a
// restart are compared without device numbers: a reboot numbers the devices
// anew. Between trees of an old and a new usbutils the devices without an
// interface are left out, since the old one never prints them.
//
// A tree's devices (and buses), in the order of their first lines, each with
// the key it is compared by: made once, so that a timeline compares each
// snapshot with the next without grouping and keying it twice.
// The keys of a tree's devices, one after another in one buffer.
class KeyList {
public:
    // Starts the next key, to be appended to the buffer returned, up to end().
    std::string& begin() {
        start_ = bytes_.size();
        return bytes_;
    }
    void end() {
        spans_.push_back({static_cast<std::uint32_t>(start_),
                          static_cast<std::uint32_t>(bytes_.size() - start_)});
    }
    void reserve(std::size_t keys, std::size_t bytes) {
        spans_.reserve(keys);
        bytes_.reserve(bytes);
    }
    [[nodiscard]] std::size_t size() const { return spans_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        return std::string_view(bytes_).substr(spans_[i].first, spans_[i].second);
    }
    // The memory the keys hold, about.
    [[nodiscard]] std::size_t heldBytes() const {
        return bytes_.capacity() + spans_.capacity() * sizeof(spans_[0]);
    }

private:
    std::string bytes_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
    std::size_t start_ = 0;
};

struct KeyedTree {
    std::vector<UsbDevice> devices;
    KeyList keys;  // one for each device
    bool threeDigits = false;
};
KeyedTree keyTree(const UsbTree& tree, bool ignoreDeviceNumbers);

struct UsbDiff {
    std::vector<UsbDevice> removed;  // devices of `before`, in its order
    std::vector<UsbDevice> added;    // devices of `after`, in its order
};

// Two trees compared as above, keyed alike (both with device numbers or
// both without); the devices that differ are copied out.
UsbDiff compareKeyed(const KeyedTree& before, const KeyedTree& after);

}  // namespace history
