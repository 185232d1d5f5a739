#include "history/model/usb_tree.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include "history/model/line_diff.hpp"
#include "history/model/lines.hpp"
#include "history/model/small_sort.hpp"

namespace history {
namespace {

// The fields of a line's text, where it has them, the same for every usbutils
// version: no leading zeros, and an empty class or driver for "[unknown]" and
// "[none]". The texts are views into the line's.
struct UsbFields {
    std::optional<long> dev;
    std::optional<long> interface;
    std::optional<std::string_view> deviceClass;
    std::optional<std::string_view> driver;
    std::optional<std::string_view> speed;
};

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

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return line;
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
    return root && root->text.find(rootHubClass) != std::string_view::npos;
}

void UsbTree::add(std::string_view path, std::string_view text) {
    lines_.push_back({static_cast<std::uint32_t>(bytes_.size()),
                      static_cast<std::uint32_t>(path.size()),
                      static_cast<std::uint32_t>(text.size())});
    bytes_ += path;
    bytes_ += text;
}

UsbTree parseUsbTree(std::string_view tree) {
    struct Ancestor {
        std::size_t indent;
        std::size_t line;  // its place in the result, whose path it has
        bool root;
    };
    std::vector<Ancestor> chain;  // the lines above that are indented less, outermost first
    UsbTree result;
    std::string path;
    forEachLine(tree, [&](std::string_view line) {
        if (skipSpaces(line).empty()) {
            return;
        }
        if (const auto root = readRoot(line)) {
            path = "usb";
            appendNumber(root->bus, path);
            chain.assign(1, Ancestor{0, result.size(), true});
            result.add(path, withoutLineEnd(root->text));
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
            result.add("?", withoutLineEnd(rest));
            return;
        }
        while (!chain.empty() && !chain.back().root && chain.back().indent >= indent) {
            chain.pop_back();
        }
        path = "?";
        if (!chain.empty() && (!chain.back().root || indent > 0)) {
            const Ancestor& parent = chain.back();
            const std::string_view parentPath = result.path(parent.line);
            path.assign(parent.root ? parentPath.substr(3) : parentPath);
            path += parent.root ? '-' : '.';
            appendNumber(*port, path);
        }
        chain.push_back(Ancestor{indent, result.size(), false});
        result.add(path, withoutLineEnd(afterPort.substr(2)));
    });
    return result;
}

namespace {

// What one line of a tree is, read once.
struct LineRead {
    UsbFields fields;
    std::uint32_t keyAt = 0;  // its key, in the buffer of line keys
    std::uint32_t keySize = 0;
    std::uint32_t device = 0;  // the device (or bus) it belongs to
    bool grouped = false;      // with the other lines of its path and number
};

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

// A device's key: its path, its number (unless left out), and each of its
// lines as every usbutils version prints it, without the device number, in a
// fixed order. Only a bus keeps its number in its line's key: a device's
// number is the device's own, once for all its lines.
KeyedTree keyTree(const UsbTree& tree, bool ignoreDeviceNumbers) {
    const bool withDevice = !ignoreDeviceNumbers;
    const std::size_t n = tree.size();
    KeyedTree keyed;
    keyed.threeDigits = tree.threeDigits;
    std::vector<LineRead> lines(n);
    std::string lineKeys;
    lineKeys.reserve(2 * n * 16 + 64);
    for (std::size_t i = 0; i < n; ++i) {
        LineRead& line = lines[i];
        const std::string_view path = tree.path(i);
        const bool bus = path.starts_with("usb");
        line.keyAt = static_cast<std::uint32_t>(lineKeys.size());
        lineKeys += path;
        lineKeys += '\n';
        line.fields = readFields(tree.text(i), &lineKeys, bus && withDevice);
        line.keySize = static_cast<std::uint32_t>(lineKeys.size() - line.keyAt);
        line.grouped = !bus && path != "?" && line.fields.dev;
    }
    const auto keyOf = [&](std::uint32_t i) {
        return std::string_view(lineKeys).substr(lines[i].keyAt, lines[i].keySize);
    };

    // The lines of one path and number are one device, placed where its
    // first line is: the grouped lines by path and number, then in order.
    std::vector<std::uint32_t> order;
    order.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (lines[i].grouped) {
            order.push_back(i);
        }
    }
    stableSort(order, [&](std::uint32_t a, std::uint32_t b) {
        const long devA = *lines[a].fields.dev;
        const long devB = *lines[b].fields.dev;
        return devA != devB ? devA < devB : tree.path(a) < tree.path(b);
    });
    std::vector<std::uint32_t> firstOf(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        firstOf[i] = i;
    }
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::uint32_t a = order[k - 1];
        const std::uint32_t b = order[k];
        if (*lines[a].fields.dev == *lines[b].fields.dev && tree.path(a) == tree.path(b)) {
            firstOf[b] = firstOf[a];
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const LineRead& line = lines[i];
        if (firstOf[i] == i) {
            lines[i].device = static_cast<std::uint32_t>(keyed.devices.size());
            std::optional<std::string> speed;
            if (line.fields.speed) {
                speed.emplace(*line.fields.speed);
            }
            const bool bus = tree.path(i).starts_with("usb");
            std::optional<std::string> driver;
            if (bus && line.fields.driver) {
                driver.emplace(*line.fields.driver);
            }
            keyed.devices.push_back(UsbDevice{std::string(tree.path(i)),
                                              line.fields.dev,
                                              std::move(speed),
                                              {},
                                              bus,
                                              std::string(tree.text(i)),
                                              std::move(driver)});
        } else {
            lines[i].device = lines[firstOf[i]].device;
        }
        UsbDevice& device = keyed.devices[lines[i].device];
        if (line.fields.interface && !device.bus) {
            device.interfaces.push_back(UsbInterface{
                *line.fields.interface, std::string(line.fields.deviceClass.value_or("")),
                std::string(line.fields.driver.value_or(""))});
        }
    }

    // Each device's key, its lines' keys in order.
    std::vector<std::uint32_t> byDevice(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        byDevice[i] = i;
    }
    stableSort(byDevice, [&](std::uint32_t a, std::uint32_t b) {
        return lines[a].device != lines[b].device ? lines[a].device < lines[b].device
                                                  : keyOf(a) < keyOf(b);
    });
    keyed.keys.reserve(keyed.devices.size(), lineKeys.size() + 24 * keyed.devices.size());
    std::size_t next = 0;
    for (UsbDevice& device : keyed.devices) {
        if (!std::ranges::is_sorted(device.interfaces, {}, &UsbInterface::number)) {
            std::ranges::stable_sort(device.interfaces, {}, &UsbInterface::number);
        }
        std::string& key = keyed.keys.begin();
        key += device.path;
        key += '\n';
        if (withDevice && device.dev) {
            appendNumber(*device.dev, key);
        }
        const std::uint32_t d = lines[byDevice[next]].device;
        for (; next < n && lines[byDevice[next]].device == d; ++next) {
            key += '\n';
            key += keyOf(byDevice[next]);
        }
        keyed.keys.end();
    }
    return keyed;
}

namespace {

// Some of a tree's keys, by their places in it.
struct SomeKeys {
    const KeyList& keys;
    std::vector<std::size_t> places;
    [[nodiscard]] std::size_t size() const { return places.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const { return keys[places[i]]; }
};

}  // namespace

UsbDiff compareKeyed(const KeyedTree& before, const KeyedTree& after) {
    UsbDiff diff;
    if (before.threeDigits == after.threeDigits) {
        const LineDiff lines = diffLines(before.keys, after.keys);
        for (const std::size_t i : lines.removed) {
            diff.removed.push_back(before.devices[i]);
        }
        for (const std::size_t i : lines.added) {
            diff.added.push_back(after.devices[i]);
        }
        return diff;
    }
    // Between an old and a new usbutils only what both print takes part.
    const auto taking = [](const KeyedTree& tree) {
        SomeKeys some{tree.keys, {}};
        for (std::size_t i = 0; i < tree.devices.size(); ++i) {
            const UsbDevice& device = tree.devices[i];
            if (device.bus || device.path == "?" || !device.interfaces.empty()) {
                some.places.push_back(i);
            }
        }
        return some;
    };
    const SomeKeys beforeKeys = taking(before);
    const SomeKeys afterKeys = taking(after);
    const LineDiff lines = diffLines(beforeKeys, afterKeys);
    for (const std::size_t i : lines.removed) {
        diff.removed.push_back(before.devices[beforeKeys.places[i]]);
    }
    for (const std::size_t i : lines.added) {
        diff.added.push_back(after.devices[afterKeys.places[i]]);
    }
    return diff;
}

}  // namespace history
