#pragma once
// Which USB devices --class and --driver pick: those with an interface whose
// class is one of the classes given and whose driver is one of the drivers
// given, both on the same interface (where both options are given). With
// neither, every device.
//
// A class matches as lsusb -t prints it, whole, ignoring the case of ASCII
// letters: "mass storage" is "Mass Storage", "Storage" is nothing. A driver
// matches whole and with its case, or by its name before a "/": lsusb adds
// a hub's ports to its driver ("hub/4p"), so "hub" picks every hub and
// "hub/4p" only the hubs of four ports. Buses (root hubs) are never picked.

#include <string>
#include <string_view>
#include <vector>

#include "history/model/usb_tree.hpp"

namespace history {

struct UsbSelection {
    std::vector<std::string> classes;  // any of them; empty: any class
    std::vector<std::string> drivers;  // any of them; empty: any driver

    [[nodiscard]] bool empty() const { return classes.empty() && drivers.empty(); }
    [[nodiscard]] bool picks(const UsbInterface& interface) const;
    [[nodiscard]] bool picks(const UsbDevice& device) const;
};

// A value of --class or --driver: a comma-separated list, its empty items
// skipped, appended to `into`.
void addListValue(std::string_view value, std::vector<std::string>& into);

}  // namespace history
