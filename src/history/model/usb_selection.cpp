/*
 * Picks a device by testing its interfaces one at a time, class and driver together, against lists
 * that addListValue fills from comma-separated text.
 */
#include "history/model/usb_selection.hpp"

#include <algorithm>

namespace history {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal gets no end for `b` and would read past it
    // if `b` were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool classPicked(const std::vector<std::string>& classes, std::string_view deviceClass) {
    return classes.empty() ||
           std::any_of(classes.begin(), classes.end(), [&](const std::string& wanted) {
               return sameIgnoringAsciiCase(wanted, deviceClass);
           });
}

bool driverPicked(const std::vector<std::string>& drivers, std::string_view driver) {
    // Without a "/", find gives npos and substr keeps the whole driver; "hub/4p" gives "hub".
    const std::string_view name = driver.substr(0, driver.find('/'));
    return drivers.empty() ||
           std::any_of(drivers.begin(), drivers.end(), [&](const std::string& wanted) {
               return wanted == driver || wanted == name;
           });
}

}  // namespace

bool UsbSelection::picks(const UsbInterface& interface) const {
    return classPicked(classes, interface.deviceClass) && driverPicked(drivers, interface.driver);
}

bool UsbSelection::picks(const UsbDevice& device) const {
    // Tested before empty(), so a bus is refused even when nothing was asked for.
    if (device.bus) {
        return false;
    }
    // Needed for a device without interfaces: any_of over none is false and would drop it.
    if (empty()) {
        return true;
    }
    return std::any_of(device.interfaces.begin(), device.interfaces.end(),
                       [this](const UsbInterface& interface) { return picks(interface); });
}

void addListValue(std::string_view value, std::vector<std::string>& into) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view item = value.substr(0, comma);
        if (!item.empty()) {
            into.emplace_back(item);
        }
        // After a trailing comma, as in "a,", comma + 1 equals the size, so substr gives an empty
        // view and the loop ends.
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
}

}  // namespace history
