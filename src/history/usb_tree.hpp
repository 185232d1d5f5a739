#pragma once
// The USB tree as `lsusb -t` prints it, one line per root hub and per device
// interface:
//   /:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M
//       |__ Port 2: Dev 3, If 0, Class=Hub, Driver=hub/4p, 480M
//           |__ Port 1: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M
// A line names only its own port; where a device sits is the chain of ports
// from its root hub, so the path of a line is built from the lines above it
// that are indented less ("1-2.1" above: bus 1, port 2, then port 1; "usb1"
// for the root hub). Numbers may carry leading zeros ("Bus 001.Port 001").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

struct UsbLine {
    std::string path;  // "usb1", "1-2.1"; "?" where the line has no parent
    std::string text;  // the line without indentation, tree marks and its own port
    bool operator==(const UsbLine&) const = default;
    bool operator<(const UsbLine& other) const {
        return path != other.path ? path < other.path : text < other.text;
    }
};

// The fields of a line's text, where it has them.
struct UsbFields {
    std::optional<long> dev;
    std::optional<long> interface;
    std::optional<std::string> deviceClass;
    std::optional<std::string> driver;
    std::optional<std::string> speed;
};

// Whether `line` is a root-hub line: "/:  Bus NN.Port N: Dev N, Class=root_hub, ...".
bool isRootHubLine(std::string_view line);

// Every non-empty line of `tree`, in order, with its path.
std::vector<UsbLine> parseUsbTree(std::string_view tree);

UsbFields fieldsOf(std::string_view text);

}  // namespace history
