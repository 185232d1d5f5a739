/*
 * Turns one history entry into text appended to the caller's string. writeText makes a Writer for
 * the call and branches on the kind of record the entry holds: a branch builds a one-line summary
 * with the free helpers, gives it to header, and then adds the detail lines, if its kind has them.
 * All output is appended at once, so the order of the calls is the order on the screen. Nothing is
 * kept from one entry to the next.
 */
#include "history/views/text_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "history/records/rfc3339.hpp"
#include "history/views/display_text.hpp"
#include "history/views/display_width.hpp"
#include "record_texts.hpp"

namespace history {
namespace {

constexpr std::string_view reset = "\x1b[0m";

// The singular is for exactly 1, so zero reads "0 devices".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "3 h 12 min", "45 s", "2 d 1 h 5 s": every unit that is not zero.
std::string durationText(std::chrono::seconds duration) {
    // A zero or negative duration reaches no unit and gives an empty text; header asks for a count
    // above zero before it calls this.
    const std::int64_t total = duration.count();
    const std::pair<std::int64_t, std::string_view> units[] = {
        {86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    std::string text;
    std::int64_t rest = total;
    // The units must run from largest to smallest, as each takes its share and leaves the
    // remainder to the next. 176405 s gives 2 d and leaves 3605, gives 1 h and leaves 5, skips the
    // minutes because 5 < 60, and ends as "2 d 1 h 5 s".
    for (const auto& [size, name] : units) {
        if (rest >= size) {
            if (!text.empty()) {
                text += ' ';
            }
            text += std::to_string(rest / size) + " " + std::string(name);
            rest %= size;
        }
    }
    return text;
}

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", ...
std::string ordinal(std::size_t n) {
    std::string_view suffix = "th";
    // The last two digits decide first: 112 leaves 12 and keeps "th", while 122 leaves 22 and goes
    // on to its last digit, for "122nd".
    if (n % 100 < 11 || n % 100 > 13) {
        switch (n % 10) {
            case 1:
                suffix = "st";
                break;
            case 2:
                suffix = "nd";
                break;
            case 3:
                suffix = "rd";
                break;
            default:
                break;
        }
    }
    return std::to_string(n) + std::string(suffix);
}

// A device as one line: "Dev 3, 480M: If 0 Class=Hub, Driver=hub/4p; If 1
// ..."; a bus, or a line not understood, as it was printed.
std::string deviceText(const UsbDevice& device) {
    // Past this check `dev` holds a value, which the dereference below needs.
    if (device.bus || !device.dev) {
        return device.text;
    }
    std::string text = "Dev " + std::to_string(*device.dev);
    if (device.speed) {
        text += ", " + *device.speed;
    }
    text += ':';
    // The colon is already written, so a device without interfaces reads "Dev 5: no interface".
    if (device.interfaces.empty()) {
        text += " no interface";
    }
    for (std::size_t i = 0; i < device.interfaces.size(); ++i) {
        const UsbInterface& interface = device.interfaces[i];
        text += i > 0 ? "; If " : " If ";
        text += std::to_string(interface.number) + " Class=" + interface.deviceClass +
                ", Driver=" + interface.driver;
    }
    return text;
}

// Holds references to the style and the output and a view of the device's name, so it must not
// outlive them; writeText keeps it for one call.
class Writer {
public:
    Writer(const TextStyle& style, std::string& out, std::string_view device)
        : style_(style), out_(out), device_(device) {}

    [[nodiscard]] std::string time(std::chrono::sys_seconds at) const { return style_.times(at); }

    // The reset follows the text at once, so a colour cannot run on into the next column. The
    // sequences take no room on the screen: padding belongs in `text`, and the columns then line
    // up with colour or without.
    void styled(std::string_view style, std::string_view text) {
        if (style_.colour) {
            out_ += style;
        }
        out_ += text;
        if (style_.colour) {
            out_ += reset;
        }
    }

    void header(const Entry& entry, std::string_view labelStyle, std::string_view label,
                std::string summary) {
        // Added here rather than in the branches, so that an entry of whatever kind can carry the
        // remark. `summary` is taken by value to be extended.
        if (entry.clockWentBack.count() > 0) {
            summary +=
                " (the device's clock went back by " + durationText(entry.clockWentBack) + ")";
        }
        style_.times.append(entry.time, out_);
        out_ += "  ";
        // Without a column the device's name is not written, even if one was given.
        if (style_.column != nullptr) {
            style_.column->append(device_, out_);
            out_ += "  ";
        }
        std::string padded(label);
        // Seven is the length of "restart", the longest label in use; "usb" gets four spaces. The
        // max keeps resize from cutting a longer label, which would then push its summary to the
        // right.
        padded.resize(std::max<std::size_t>(padded.size(), 7), ' ');
        styled(labelStyle, padded);
        out_ += "  ";
        // The summary is escaped here as a whole, so the branches pass text taken from the entry,
        // such as a note's, as it is.
        appendDisplayText(summary, out_);
        out_ += '\n';
    }

    // One line per device (and bus), `buses` or not.
    void usbDevices(char mark, std::string_view style, const std::vector<UsbDevice>& devices,
                    std::size_t width) {
        for (const UsbDevice& device : devices) {
            std::string head = "  ";
            head += mark;
            head += ' ';
            head += device.path;
            // Four columns for the indent, the mark and its space, then the path, then a gap of
            // two: with a width of 3, "1-2" fills 9 columns. resize would cut a path longer than
            // `width`, so the width must come from pathWidth over the lists being shown.
            head.resize(4 + width + 2, ' ');
            styled(style, head);
            appendDisplayText(deviceText(device), out_);
            out_ += '\n';
        }
    }

    void kernelLines(char mark, std::string_view style, const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            // The mark alone is coloured; the message keeps the terminal's own colour.
            styled(style, std::string("  ") + mark + ' ');
            appendDisplayText(line, out_);
            out_ += '\n';
        }
    }

    // "  + again (12th time since 2026-03-04T09:00:00Z): <message>"
    void repeatedLines(std::string_view markStyle, std::string_view style,
                       const std::vector<RepeatedMessage>& repeated) {
        for (const RepeatedMessage& item : repeated) {
            styled(markStyle, "  + ");
            std::string again = "again";
            // `lines` is this entry's share and `count` the running number of the sighting: 3 and
            // 12 give "again, 3 lines (12th time since ...):". A single line goes unmentioned.
            if (item.lines > 1) {
                again += ", " + std::to_string(item.lines) + " lines";
            }
            again += " (" + ordinal(item.count) + " time since " + time(item.firstSeen) + "):";
            styled(style, again);
            out_ += ' ';
            appendDisplayText(item.message, out_);
            out_ += '\n';
        }
    }

private:
    const TextStyle& style_;
    std::string& out_;
    std::string_view device_;
};

// Takes pointers because an initializer_list of vectors would copy them; none may be null. Empty
// lists give 0.
std::size_t pathWidth(std::initializer_list<const std::vector<UsbDevice>*> lists) {
    std::size_t width = 0;
    for (const auto* devices : lists) {
        for (const UsbDevice& device : *devices) {
            width = std::max(width, device.path.size());
        }
    }
    return width;
}

// "3 devices added (7 interfaces)"; without `what`, "3 devices (7 interfaces)".
std::string devicesCounted(std::size_t devices, std::size_t interfaces,
                           std::string_view what = {}) {
    return counted(devices, "device", "devices") + (what.empty() ? "" : " ") + std::string(what) +
           " (" + counted(interfaces, "interface", "interfaces") + ")";
}

// Parts with a count of zero are left out, and devices come before buses: one device with two
// interfaces added and one bus removed read "1 device added (2 interfaces), 1 bus removed". An
// empty change gives an empty text.
std::string usbChangeSummary(const UsbChange& change) {
    const UsbCount added = countDevices(change.added);
    const UsbCount removed = countDevices(change.removed);
    std::string text;
    const auto part = [&text](const std::string& piece) {
        text += text.empty() ? piece : ", " + piece;
    };
    if (added.devices > 0) {
        part(devicesCounted(added.devices, added.interfaces, "added"));
    }
    if (removed.devices > 0) {
        part(devicesCounted(removed.devices, removed.interfaces, "removed"));
    }
    if (added.buses > 0) {
        part(counted(added.buses, "bus", "buses") + " added");
    }
    if (removed.buses > 0) {
        part(counted(removed.buses, "bus", "buses") + " removed");
    }
    return text;
}

// Colours of the detail lines: green for what is new, red for what went, dim for a baseline's
// marks and for the "again" text of repeats.
constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view dim = "\x1b[2m";
// Colours of the header labels: bold ones for usb, kernel, restart and failure, a plain one for
// notes.
constexpr std::string_view usbLabel = "\x1b[1;34m";
constexpr std::string_view kernelLabel = "\x1b[1;33m";
constexpr std::string_view restartLabel = "\x1b[1;35m";
constexpr std::string_view failureLabel = "\x1b[1;31m";
constexpr std::string_view noteLabel = "\x1b[33m";

std::string_view causeText(BaselineCause cause) {
    switch (cause) {
        case BaselineCause::logStart:
            return "at the log's start";
        case BaselineCause::firstStart:
            return "after the first start";
        case BaselineCause::restart:
            return "after the restart";
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators. With no default label, a compiler can warn when a new cause is not handled
        // here.
        case BaselineCause::reboot:
            break;
    }
    return "after a reboot (no line in common with the last list)";
}

std::string baseline(BaselineCause cause, std::size_t lines) {
    return "baseline " + std::string(causeText(cause)) + ": " + counted(lines, "line", "lines");
}

// "2 of 14 new lines match", where a filter narrowed the entry.
std::string matchedOf(std::size_t shown, std::size_t total, std::string_view what) {
    // `what` comes in the plural and stays so, even for "1 of 1 devices match".
    return std::to_string(shown) + " of " + std::to_string(total) + " " + std::string(what) +
           " match";
}

std::string usbBaseline(BaselineCause cause, const std::vector<UsbDevice>& devices,
                        std::optional<std::size_t> filteredFrom) {
    // countDevices keeps buses apart from devices, so the number compared with `filteredFrom`
    // holds no buses. With 2 devices left of 14 and 3 interfaces: "2 of 14 devices match (3
    // interfaces)".
    const UsbCount count = countDevices(devices);
    if (filteredFrom) {
        // Narrowed to the devices asked for: the buses are left out.
        return "baseline " + std::string(causeText(cause)) + ": " +
               matchedOf(count.devices, *filteredFrom, "devices") + " (" +
               counted(count.interfaces, "interface", "interfaces") + ")";
    }
    return "baseline " + std::string(causeText(cause)) + ": " +
           devicesCounted(count.devices, count.interfaces) + " on " +
           counted(count.buses, "bus", "buses");
}

// Starts with a space because it is appended straight to a finished summary.
constexpr std::string_view whileStopped = " while the service was not running";

}  // namespace

// Appends to `out` and leaves what it already holds, so a caller can gather many entries in one
// string.
void writeText(const Entry& entry, const TextStyle& style, std::string& out,
               std::string_view device) {
    Writer w(style, out, device);
    std::visit(
        [&](const auto& what) {
            using Kind = std::decay_t<decltype(what)>;
            // The branches must be `if constexpr`: the lambda is compiled once per kind, and a
            // branch uses members that other kinds lack.
            if constexpr (std::is_same_v<Kind, Restart>) {
                w.header(entry, restartLabel, "restart", "the service started");
            } else if constexpr (std::is_same_v<Kind, UsbBaseline>) {
                w.header(entry, usbLabel, "usb",
                         usbBaseline(what.cause, what.devices, entry.filteredFrom));
                w.usbDevices('=', dim, what.devices, pathWidth({&what.devices}));
            } else if constexpr (std::is_same_v<Kind, UsbChange>) {
                std::string summary = usbChangeSummary(what);
                if (what.acrossRestart) {
                    summary += std::string(whileStopped) + " (device numbers not compared)";
                }
                if (entry.filteredFrom) {
                    // Removed and added devices are summed, as the total before the filter covers
                    // both: "1 device added (1 interface); 1 of 5 devices match".
                    summary += "; " + matchedOf(countDevices(what.removed).devices +
                                                    countDevices(what.added).devices,
                                                *entry.filteredFrom, "devices");
                }
                w.header(entry, usbLabel, "usb", summary);
                // One width for both lists, so the removed and the added lines share their
                // columns.
                const std::size_t width = pathWidth({&what.removed, &what.added});
                w.usbDevices('-', red, what.removed, width);
                w.usbDevices('+', green, what.added, width);
            } else if constexpr (std::is_same_v<Kind, UsbProbeFailed>) {
                std::string summary = "probe failed (" + std::string(usbProbeFailedText) + ")";
                // A single failure is told by the header's time alone; a run of them also gets its
                // number and the time of the last.
                if (what.count > 1) {
                    summary +=
                        ", " + std::to_string(what.count) + " times until " + w.time(what.lastTime);
                }
                w.header(entry, failureLabel, "usb", summary);
            } else if constexpr (std::is_same_v<Kind, KernelBaseline>) {
                w.header(entry, kernelLabel, "kernel",
                         entry.filteredFrom
                             ? "baseline " + std::string(causeText(what.cause)) + ": " +
                                   matchedOf(what.lines.size(), *entry.filteredFrom, "lines")
                             : baseline(what.cause, what.lines.size()));
                w.kernelLines('=', dim, what.lines);
            } else if constexpr (std::is_same_v<Kind, KernelChange>) {
                std::size_t lines = what.added.size();
                // Folded repeats count with all their lines: 4 lines in full and one repeat of 3
                // make "7 new lines", though 5 lines follow the header.
                for (const RepeatedMessage& item : what.repeated) {
                    lines += item.lines;
                }
                std::string summary = entry.filteredFrom
                                          ? matchedOf(lines, *entry.filteredFrom, "new lines")
                                          : counted(lines, "new line", "new lines");
                if (what.gone > 0) {
                    summary += ", " + std::to_string(what.gone) + " no longer listed";
                }
                if (what.acrossRestart) {
                    summary += whileStopped;
                }
                w.header(entry, kernelLabel, "kernel", summary);
                w.kernelLines('+', green, what.added);
                w.repeatedLines(green, dim, what.repeated);
            } else {
                // A kind added to the entry without a branch above stops the build here instead of
                // being written as a note.
                static_assert(std::is_same_v<Kind, Note>);
                w.header(entry, noteLabel, "note", what.text);
            }
        },
        entry.what);
}

}  // namespace history
