#include "history/model/usb_tree.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <map>

#include "history/model/line_diff.hpp"
#include "history/model/lines.hpp"

namespace history {
namespace {

std::string_view skipSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return text;
}

// The number at the start of `text` after `word`; `text` moves past it, and
// `digits` (when given) receives how many digits it was written with.
std::optional<long> numberAfter(std::string_view& text, std::string_view word,
                                std::size_t* digits = nullptr) {
    if (!text.starts_with(word)) {
        return std::nullopt;
    }
    const char* first = text.data() + word.size();
    const char* last = text.data() + text.size();
    long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || end == first || *first == '-') {
        return std::nullopt;
    }
    if (digits != nullptr) {
        *digits = static_cast<std::size_t>(end - first);
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// A root-hub line, without its leading "/:  ": "Bus 01.Port 1: ...".
struct Root {
    long bus;
    std::size_t busDigits;
    std::string_view text;  // after "Bus NN.Port N: "
};

std::optional<Root> readRoot(std::string_view line) {
    std::string_view rest = line;
    if (rest.starts_with("/:")) {
        rest = skipSpaces(rest.substr(2));
    }
    std::size_t digits = 0;
    const auto bus = numberAfter(rest, "Bus ", &digits);
    if (!bus || !numberAfter(rest, ".Port ") || !rest.starts_with(": ")) {
        return std::nullopt;
    }
    return Root{*bus, digits, rest.substr(2)};
}

std::string withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// Calls `visit` with each comma-separated piece of a line's text.
template <class Visit>
void forEachPiece(std::string_view text, Visit&& visit) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t comma = text.find(", ", pos);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        visit(text.substr(pos, comma - pos), comma == text.size());
        pos = comma + 2;
    }
}

// "[unknown]" and "[none]" of usbutils 016 and later for the empty values of
// older versions.
std::string_view valueOf(std::string_view value) {
    return value == "[unknown]" || value == "[none]" ? std::string_view{} : value;
}

void appendNumber(long value, std::string& out) {
    std::array<char, 24> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), ec == std::errc{} ? end : digits.data());
}

// The fields of a line's text, read once. Where `key` is given, the text is
// appended to it as every usbutils version prints it, for comparing: each
// piece in its place, numbers without leading zeros, "[unknown]" and
// "[none]" as the empty values of older versions, and the device number only
// when `keyDevice`.
UsbFields readFields(std::string_view text, std::string* key, bool keyDevice) {
    UsbFields fields;
    // Comma-separated: "Dev 3, If 0, Class=Mass Storage, Driver=usb-storage, 480M";
    // the last piece without "=" is the speed.
    forEachPiece(text, [&](std::string_view piece, bool last) {
        std::string_view number = piece;
        if (auto dev = numberAfter(number, "Dev "); dev && number.empty()) {
            fields.dev = dev;
            if (key != nullptr && keyDevice) {
                *key += "Dev ";
                appendNumber(*dev, *key);
            }
        } else if (auto interface = numberAfter(number, "If "); interface && number.empty()) {
            fields.interface = interface;
            if (key != nullptr) {
                *key += "If ";
                appendNumber(*interface, *key);
            }
        } else if (piece.starts_with("Class=")) {
            fields.deviceClass = valueOf(piece.substr(6));
            if (key != nullptr) {
                *key += "Class=";
                *key += *fields.deviceClass;
            }
        } else if (piece.starts_with("Driver=")) {
            fields.driver = valueOf(piece.substr(7));
            if (key != nullptr) {
                *key += "Driver=";
                *key += *fields.driver;
            }
        } else {
            if (last && !piece.empty() && piece.find('=') == std::string_view::npos) {
                fields.speed = piece;
            }
            if (key != nullptr) {
                *key += piece;
            }
        }
        if (key != nullptr) {
            *key += ", ";
        }
    });
    return fields;
}

}  // namespace

bool isRootHubLine(std::string_view line) {
    const auto root = readRoot(line);
    return root && root->text.find("Class=root_hub") != std::string_view::npos;
}

UsbTree parseUsbTree(std::string_view tree) {
    struct Ancestor {
        std::size_t indent;
        std::string path;
        bool root;
    };
    std::vector<Ancestor> chain;  // the lines above that are indented less, outermost first
    UsbTree result;
    forEachLine(tree, [&](std::string_view line) {
        if (skipSpaces(line).empty()) {
            return;
        }
        if (const auto root = readRoot(line)) {
            const std::string path = "usb" + std::to_string(root->bus);
            chain.assign(1, Ancestor{0, path, true});
            result.lines.push_back(UsbLine{path, withoutLineEnd(root->text)});
            result.threeDigits = result.threeDigits || root->busDigits >= 3;
            return;
        }
        // "<indent>|__ Port N: ..." below the nearest line indented less.
        const std::size_t indent = line.size() - skipSpaces(line).size();
        std::string_view rest = skipSpaces(line);
        if (rest.starts_with("|__")) {
            rest = skipSpaces(rest.substr(3));
        }
        std::string_view afterPort = rest;
        const auto port = numberAfter(afterPort, "Port ");
        if (!port || !afterPort.starts_with(": ")) {
            result.lines.push_back(UsbLine{"?", withoutLineEnd(rest)});
            return;
        }
        while (!chain.empty() && !chain.back().root && chain.back().indent >= indent) {
            chain.pop_back();
        }
        std::string path = "?";
        if (!chain.empty() && (!chain.back().root || indent > 0)) {
            const Ancestor& parent = chain.back();
            path = parent.root ? parent.path.substr(3) + "-" + std::to_string(*port)
                               : parent.path + "." + std::to_string(*port);
        }
        chain.push_back(Ancestor{indent, path, false});
        result.lines.push_back(UsbLine{path, withoutLineEnd(afterPort.substr(2))});
    });
    return result;
}

UsbFields fieldsOf(std::string_view text) {
    return readFields(text, nullptr, false);
}

namespace {

// A device with the key it is compared by: its path, its number (unless
// left out), and each of its lines as every usbutils version prints it,
// without the device number, in a fixed order.
struct KeyedDevice {
    UsbDevice device;
    std::string key;
};

std::vector<KeyedDevice> keyedDevices(const UsbTree& tree, bool withDevice) {
    std::vector<KeyedDevice> devices;
    std::vector<std::vector<std::string>> lineKeys;
    // Where each device's lines go, by its path and number (the paths are
    // the tree's own, which outlives the map).
    std::map<std::pair<std::string_view, long>, std::size_t> groups;
    for (const UsbLine& line : tree.lines) {
        const bool bus = line.path.starts_with("usb");
        // Only a bus keeps its number in its line's key: a device's number
        // is the device's own, once for all its lines.
        std::string lineKey;
        lineKey.reserve(line.path.size() + line.text.size() + 8);
        lineKey += line.path;
        lineKey += '\n';
        const UsbFields fields = readFields(line.text, &lineKey, bus && withDevice);
        const bool grouped = !bus && line.path != "?" && fields.dev;
        std::size_t i = devices.size();
        if (grouped) {
            i = groups.try_emplace({line.path, *fields.dev}, devices.size()).first->second;
        }
        if (i == devices.size()) {
            std::optional<std::string> speed;
            if (fields.speed) {
                speed.emplace(*fields.speed);
            }
            UsbDevice device{line.path, fields.dev, std::move(speed), {}, bus, line.text};
            devices.push_back(KeyedDevice{std::move(device), {}});
            lineKeys.emplace_back();
        }
        if (fields.interface && !bus) {
            devices[i].device.interfaces.push_back(
                UsbInterface{*fields.interface, std::string(fields.deviceClass.value_or("")),
                             std::string(fields.driver.value_or(""))});
        }
        lineKeys[i].push_back(std::move(lineKey));
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        UsbDevice& device = devices[i].device;
        std::ranges::stable_sort(device.interfaces, {}, &UsbInterface::number);
        std::ranges::sort(lineKeys[i]);
        std::string key = device.path + '\n';
        if (withDevice && device.dev) {
            appendNumber(*device.dev, key);
        }
        for (const std::string& lineKey : lineKeys[i]) {
            key += '\n';
            key += lineKey;
        }
        devices[i].key = std::move(key);
    }
    return devices;
}

}  // namespace

UsbCount countDevices(const std::vector<UsbDevice>& devices) {
    UsbCount count;
    for (const UsbDevice& device : devices) {
        if (device.bus) {
            ++count.buses;
        } else {
            ++count.devices;
            count.interfaces += device.interfaces.size();
        }
    }
    return count;
}

KeyedTree keyTree(const UsbTree& tree, bool ignoreDeviceNumbers) {
    KeyedTree keyed;
    keyed.threeDigits = tree.threeDigits;
    auto devices = keyedDevices(tree, !ignoreDeviceNumbers);
    keyed.devices.reserve(devices.size());
    keyed.keys.reserve(devices.size());
    for (KeyedDevice& device : devices) {
        keyed.devices.push_back(std::move(device.device));
        keyed.keys.push_back(std::move(device.key));
    }
    return keyed;
}

UsbDiff compareKeyed(const KeyedTree& before, const KeyedTree& after) {
    UsbDiff diff;
    if (before.threeDigits == after.threeDigits) {
        for (const std::size_t i : unmatchedIn(before.keys, after.keys)) {
            diff.removed.push_back(before.devices[i]);
        }
        for (const std::size_t i : unmatchedIn(after.keys, before.keys)) {
            diff.added.push_back(after.devices[i]);
        }
        return diff;
    }
    // Between an old and a new usbutils only what both print takes part.
    const auto taking = [](const KeyedTree& tree, std::vector<std::size_t>& places,
                           std::vector<std::string>& keys) {
        for (std::size_t i = 0; i < tree.devices.size(); ++i) {
            const UsbDevice& device = tree.devices[i];
            if (!device.bus && device.path != "?" && device.interfaces.empty()) {
                continue;
            }
            places.push_back(i);
            keys.push_back(tree.keys[i]);
        }
    };
    std::vector<std::size_t> beforePlaces;
    std::vector<std::size_t> afterPlaces;
    std::vector<std::string> beforeKeys;
    std::vector<std::string> afterKeys;
    taking(before, beforePlaces, beforeKeys);
    taking(after, afterPlaces, afterKeys);
    for (const std::size_t i : unmatchedIn(beforeKeys, afterKeys)) {
        diff.removed.push_back(before.devices[beforePlaces[i]]);
    }
    for (const std::size_t i : unmatchedIn(afterKeys, beforeKeys)) {
        diff.added.push_back(after.devices[afterPlaces[i]]);
    }
    return diff;
}

}  // namespace history
