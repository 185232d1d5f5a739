/*
 * Turns one history entry into one JSON object followed by a newline, appended to a string the
 * caller owns. writeJson opens the object and chooses its members by the entry's kind; small
 * helpers append one member each, and appendJsonString quotes and escapes the values. The helpers
 * share nothing but the output string, so the order of the calls is the order of the members. A
 * member added through key brings its own leading comma, so an object has to begin with a member
 * written by hand.
 */
#include "history/json_writer.hpp"

#include <cstddef>

#include "logging/text_formatter.hpp"

namespace history {
namespace {

// Leads with a comma, so it fits only after a member already written in the same object. The name
// goes in unescaped: pass one that needs no escaping, as the literals here are.
void key(std::string_view name, std::string& out) {
    out += ",\"";
    out += name;
    out += "\":";
}

void stringField(std::string_view name, std::string_view value, std::string& out) {
    key(name, out);
    appendJsonString(value, out);
}

void numberField(std::string_view name, long long value, std::string& out) {
    key(name, out);
    out += std::to_string(value);
}

// Each element begins with the path and the whole line; the fields that fieldsOf found in that
// line follow, and an absent one is left out rather than written as null. An empty list gives [].
void usbArray(std::string_view name, const std::vector<UsbLine>& lines, std::string& out) {
    key(name, out);
    out += '[';
    bool first = true;
    for (const UsbLine& line : lines) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += "{\"path\":";
        appendJsonString(line.path, out);
        stringField("line", line.text, out);
        const UsbFields fields = fieldsOf(line.text);
        if (fields.dev) {
            numberField("dev", *fields.dev, out);
        }
        if (fields.interface) {
            numberField("if", *fields.interface, out);
        }
        if (fields.deviceClass) {
            stringField("class", *fields.deviceClass, out);
        }
        if (fields.driver) {
            stringField("driver", *fields.driver, out);
        }
        if (fields.speed) {
            stringField("speed", *fields.speed, out);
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
        appendJsonString(lines[i], out);
    }
    out += ']';
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later without a name here; such a kind would be written as "note".
std::string_view kindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::restart:
            return "restart";
        case EntryKind::usbBaseline:
            return "usb-baseline";
        case EntryKind::usbChange:
            return "usb-change";
        case EntryKind::usbProbeFailed:
            return "usb-probe-failed";
        case EntryKind::kernelBaseline:
            return "kernel-baseline";
        case EntryKind::kernelChange:
            return "kernel-change";
        case EntryKind::note:
            break;
    }
    return "note";
}

}  // namespace

void appendJsonString(std::string_view bytes, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Where char is signed, a byte such as 0xC3 would be negative without this cast and would
        // miss the test below.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            const std::size_t length = logging::utf8SequenceLength(bytes.substr(i));
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(bytes.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    out += '"';
}

void writeJson(const Entry& entry, std::string& out) {
    out += "{\"time\":";
    appendJsonString(entry.stamp, out);
    stringField("kind", kindName(entry.kind), out);
    const std::string_view after = entry.afterRestart ? "restart" : "log-start";
    switch (entry.kind) {
        case EntryKind::restart:
            break;
        case EntryKind::usbBaseline:
            stringField("after", after, out);
            usbArray("devices", entry.added, out);
            break;
        case EntryKind::usbChange:
            usbArray("removed", entry.removed, out);
            usbArray("added", entry.added, out);
            break;
        case EntryKind::usbProbeFailed:
            numberField("count", static_cast<long long>(entry.count), out);
            // With a single failure the last one is the first, so the entry's own stamp is written
            // and lastStamp is not consulted.
            stringField("last", entry.count > 1 ? entry.lastStamp : entry.stamp, out);
            break;
        case EntryKind::kernelBaseline:
            stringField("after", after, out);
            stringArray("lines", entry.lines, out);
            break;
        case EntryKind::kernelChange:
            stringArray("new", entry.lines, out);
            numberField("gone", static_cast<long long>(entry.gone), out);
            break;
        case EntryKind::note:
            stringField("note", entry.text, out);
            break;
    }
    out += "}\n";
}

}  // namespace history
