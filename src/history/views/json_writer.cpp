/*
 * Turns a history entry into one line of JSON by appending straight to the caller's string, with
 * no document built in between. writeJson opens the object and writes its first member; the field
 * helpers then add further ones, each with a comma in front, so a helper can never write the first
 * member of an object. The entry's variant decides which members stand in the middle. Text values
 * go through appendJsonString, while member names and numbers are written as they are.
 */
#include "history/views/json_writer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include "history/records/rfc3339.hpp"
#include "history/views/display_text.hpp"

namespace history {
namespace {

// `,"name":`, in one append: the names are short and known.
void key(std::string_view name, std::string& out) {
    // Four bytes are kept for the comma, the two quotes and the colon, which leaves 60 for the
    // name; a longer one is cut. For "dev" the size is 3, and 7 bytes are appended. The name is
    // not escaped, so it must hold no quote, backslash or control character.
    char text[64];
    const std::size_t size = std::min(name.size(), sizeof text - 4);
    text[0] = ',';
    text[1] = '"';
    std::memcpy(text + 2, name.data(), size);
    text[size + 2] = '"';
    text[size + 3] = ':';
    out.append(text, size + 4);
}

void stringField(std::string_view name, std::string_view value, std::string& out) {
    key(name, out);
    appendJsonString(value, out);
}

// An instant in UTC: digits and signs only, nothing to escape.
void utcField(std::string_view name, std::chrono::sys_seconds time, std::string& out) {
    key(name, out);
    out += '"';
    appendUtc(time, out);
    out += '"';
}

// A time as it was written (with its offset) and, beside it, the same
// instant in UTC: "name" and "name_utc".
void timeFields(std::string_view name, std::string_view stamp, std::chrono::sys_seconds time,
                std::string& out) {
    stringField(name, stamp, out);
    constexpr std::string_view suffix = "_utc";
    // The second name is built on the stack: for "last" the size is 4, the suffix lands at index
    // 4, and the 8 characters read "last_utc". Holding back the suffix's length keeps the copy
    // within the array.
    std::array<char, 64> utcName{};
    const std::size_t size = std::min(name.size(), utcName.size() - suffix.size());
    std::copy_n(name.begin(), size, utcName.begin());
    std::ranges::copy(suffix, utcName.begin() + static_cast<std::ptrdiff_t>(size));
    utcField(std::string_view(utcName.data(), size + suffix.size()), time, out);
}

void numberField(std::string_view name, long long value, std::string& out) {
    key(name, out);
    out += std::to_string(value);
}

// One element per device: its path, number and speed (where the line shows
// them) and its interfaces; the line itself only where it was not understood.
void deviceArray(std::string_view name, const std::vector<UsbDevice>& devices, std::string& out) {
    key(name, out);
    out += '[';
    // A flag, not the position in the list, decides on the comma because buses are skipped: when a
    // bus comes first, the device after it must still get no comma.
    bool first = true;
    for (const UsbDevice& device : devices) {
        if (device.bus) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        // Written by hand, since key() would put a comma right after the brace.
        out += "{\"path\":";
        appendJsonString(device.path, out);
        // Each device has either "dev" or "line", never both, so a consumer can tell by the name
        // whether the line was understood.
        if (device.dev) {
            numberField("dev", *device.dev, out);
        } else {
            stringField("line", device.text, out);
        }
        if (device.speed) {
            stringField("speed", *device.speed, out);
        }
        // Written even when the device has no interfaces, as an empty array.
        key("interfaces", out);
        out += '[';
        for (std::size_t i = 0; i < device.interfaces.size(); ++i) {
            const UsbInterface& interface = device.interfaces[i];
            // Nothing is skipped in this loop, so the index is enough to place the commas.
            out += i > 0 ? ",{\"if\":" : "{\"if\":";
            out += std::to_string(interface.number);
            stringField("class", interface.deviceClass, out);
            stringField("driver", interface.driver, out);
            out += '}';
        }
        out += "]}";
    }
    out += ']';
}

// The buses among `devices`: each root hub's path ("usb1"), driver and speed.
void busArray(std::string_view name, const std::vector<UsbDevice>& devices, std::string& out) {
    // Keeps exactly the elements that deviceArray skips, so calling both on one list puts each
    // element in one array and loses none.
    key(name, out);
    out += '[';
    bool first = true;
    for (const UsbDevice& device : devices) {
        if (!device.bus) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += "{\"path\":";
        appendJsonString(device.path, out);
        // An unknown driver or speed is left out rather than written as null or as an empty
        // string.
        if (device.driver) {
            stringField("driver", *device.driver, out);
        }
        if (device.speed) {
            stringField("speed", *device.speed, out);
        }
        out += '}';
    }
    out += ']';
}

void stringArray(std::string_view name, const std::vector<std::string>& lines, std::string& out) {
    key(name, out);
    out += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        // A line that is not well-formed UTF-8 becomes an array of numbers nested in this one, so
        // an element is not always a string.
        appendJsonString(lines[i], out);
    }
    out += ']';
}

void repeatedArray(const std::vector<RepeatedMessage>& repeated, std::string& out) {
    key("repeated", out);
    out += '[';
    for (std::size_t i = 0; i < repeated.size(); ++i) {
        const RepeatedMessage& item = repeated[i];
        out += i > 0 ? ",{\"message\":" : "{\"message\":";
        appendJsonString(item.message, out);
        numberField("entry_count", static_cast<long long>(item.count), out);
        // Adds two members, "first_seen" and "first_seen_utc", between the two counts.
        timeFields("first_seen", item.firstStamp, item.firstSeen, out);
        numberField("line_count", static_cast<long long>(item.lines), out);
        out += '}';
    }
    out += ']';
}

void boolField(std::string_view name, bool value, std::string& out) {
    key(name, out);
    out += value ? "true" : "false";
}

std::string_view causeName(BaselineCause cause) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a cause added later. `reboot` leaves the switch for the shared return at the end, which
    // also gives every path a value.
    switch (cause) {
        case BaselineCause::logStart:
            return "log-start";
        case BaselineCause::firstStart:
            return "first-start";
        case BaselineCause::restart:
            return "restart";
        case BaselineCause::reboot:
            break;
    }
    return "reboot";
}

}  // namespace

void appendJsonString(std::string_view bytes, std::string& out) {
    appendJsonValue(bytes, out);
}

void writeJson(const Entry& entry, std::string& out, std::optional<std::string_view> device) {
    // The one member without a comma before it; the fields that follow rely on it being there.
    out += "{\"time\":";
    appendJsonString(entry.stamp, out);
    utcField("utc", entry.time, out);
    if (device) {
        stringField("device", *device, out);
    }
    // The lambda is compiled once for each alternative of the variant, and `if constexpr` keeps
    // only the branch that fits, so a branch can use members the other kinds do not have.
    std::visit(
        [&](const auto& what) {
            using Kind = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<Kind, Restart>) {
                stringField("kind", "restart", out);
            } else if constexpr (std::is_same_v<Kind, UsbBaseline>) {
                stringField("kind", "usb-baseline", out);
                stringField("after", causeName(what.cause), out);
                deviceArray("usb_devices", what.devices, out);
                busArray("buses", what.devices, out);
            } else if constexpr (std::is_same_v<Kind, UsbChange>) {
                stringField("kind", "usb-change", out);
                boolField("across_restart", what.acrossRestart, out);
                // All four arrays are written even when empty, so a change that touched only buses
                // still has "usb_removed" and "usb_added".
                deviceArray("usb_removed", what.removed, out);
                deviceArray("usb_added", what.added, out);
                busArray("buses_removed", what.removed, out);
                busArray("buses_added", what.added, out);
            } else if constexpr (std::is_same_v<Kind, UsbProbeFailed>) {
                stringField("kind", "usb-probe-failed", out);
                numberField("failure_count", static_cast<long long>(what.count), out);
                timeFields("last", what.lastStamp, what.lastTime, out);
            } else if constexpr (std::is_same_v<Kind, KernelBaseline>) {
                stringField("kind", "kernel-baseline", out);
                stringField("after", causeName(what.cause), out);
                stringArray("lines", what.lines, out);
            } else if constexpr (std::is_same_v<Kind, KernelChange>) {
                stringField("kind", "kernel-change", out);
                boolField("across_restart", what.acrossRestart, out);
                stringArray("lines_added", what.added, out);
                repeatedArray(what.repeated, out);
                numberField("lines_gone_count", static_cast<long long>(what.gone), out);
            } else {
                // A kind added to the variant without its own branch stops the build here instead
                // of being written as a note.
                static_assert(std::is_same_v<Kind, Note>);
                stringField("kind", "note", out);
                stringField("note", what.text, out);
            }
        },
        entry.what);
    // Tested for presence, not for value: a count of 0 would be written too.
    if (entry.filteredFrom) {
        numberField("before_filter_count", static_cast<long long>(*entry.filteredFrom), out);
    }
    if (entry.clockWentBack.count() > 0) {
        numberField("clock_went_back", entry.clockWentBack.count(), out);
    }
    // The newline ends the record. Nothing clears `out`, so several entries can gather in it
    // before the caller passes them on.
    out += "}\n";
}

// The field begins with a comma, so the caller must already have written a member of the same
// object.
void appendUsbDeviceField(std::string_view name, const std::vector<UsbDevice>& devices,
                          std::string& out) {
    deviceArray(name, devices, out);
}

}  // namespace history
