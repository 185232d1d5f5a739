#include "history/model/usb_selection.hpp"

#include <algorithm>

namespace history {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// A name as asked for against a value as the tree holds it: the empty value
// is "[none]" or "[unknown]", as newer lsusb prints it.
bool sameValue(std::string_view asked, std::string_view value, std::string_view emptyName) {
    return value.empty() ? sameName(asked, emptyName) : sameName(asked, value);
}

bool anyOf(const std::vector<std::string>& names, auto&& same) {
    return names.empty() || std::ranges::any_of(names, same);
}

}  // namespace

bool UsbSelection::selects(const UsbInterface& interface) const {
    const std::string_view driver = interface.driver;
    // lsusb -t writes a hub's ports after its driver: "hub/4p".
    const std::string_view driverName = driver.substr(0, driver.find('/'));
    return anyOf(classes,
                 [&](const std::string& name) {
                     return sameValue(name, interface.deviceClass, "[unknown]");
                 }) &&
           anyOf(drivers, [&](const std::string& name) {
               return sameValue(name, driver, "[none]") ||
                      (driverName.size() < driver.size() && sameName(name, driverName));
           });
}

bool UsbSelection::selects(const UsbDevice& device) const {
    if (device.bus) {
        return false;
    }
    return empty() || std::ranges::any_of(device.interfaces, [this](const UsbInterface& interface) {
               return selects(interface);
           });
}

void addNameList(std::string_view value, std::vector<std::string>& into) {
    while (true) {
        const std::size_t comma = value.find(',');
        std::string_view name = value.substr(0, comma);
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        if (!name.empty()) {
            into.emplace_back(name);
        }
        if (comma == std::string_view::npos) {
            return;
        }
        value.remove_prefix(comma + 1);
    }
}

}  // namespace history
