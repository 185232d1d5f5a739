#pragma once
// The USB devices asked for by class and driver (--class, --driver): a
// device is selected when one of its interfaces has one of the classes asked
// for (when any is) and one of the drivers asked for (when any is), both on
// that same interface. Names are compared whole, as lsusb -t prints them
// ("Mass Storage", "usb-storage"), ignoring ASCII case; a driver also matches
// without the ports lsusb adds to a hub's ("hub" is "hub/4p"). "[none]" and
// "[unknown]", as newer versions of lsusb print them, select an interface
// without a driver or without a class. Buses (root hubs) are never selected:
// they are not devices.

#include <string>
#include <string_view>
#include <vector>

#include "history/model/usb_tree.hpp"

namespace history {

struct UsbSelection {
    std::vector<std::string> classes;
    std::vector<std::string> drivers;

    // Nothing asked for: every device is selected.
    [[nodiscard]] bool empty() const { return classes.empty() && drivers.empty(); }
    [[nodiscard]] bool selects(const UsbInterface& interface) const;
    [[nodiscard]] bool selects(const UsbDevice& device) const;
};

// `value` added to `into` as --class and --driver take it: a comma-separated
// list, each name trimmed of spaces; empty names are left out.
void addNameList(std::string_view value, std::vector<std::string>& into);

}  // namespace history
