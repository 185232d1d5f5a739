/*
 * Renders one timeline entry as text for a terminal, appended to the caller's string. Each kind
 * gives a header of stamp, padded label and summary; baselines and changes add their lines below
 * it, marked '=', '-' or '+'. Summaries and line texts pass through appendDisplayText, so that a
 * control byte from the log shows as an escape instead of acting on the terminal. Colour adds
 * escape sequences around pieces of text and changes nothing else.
 */
#include "history/text_writer.hpp"

#include <algorithm>
#include <cstddef>

#include "logging/text_formatter.hpp"

namespace history {
namespace {

constexpr std::string_view reset = "\x1b[0m";

// Zero takes the plural: "0 lines", "1 line", "2 lines".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Keeps a reference to the caller's string, which must outlive it, and only ever appends there.
class Writer {
public:
    Writer(bool colour, std::string& out) : colour_(colour), out_(out) {}

    // The reset follows each piece at once, so no style runs on into the text after it.
    void styled(std::string_view style, std::string_view text) {
        if (colour_) {
            out_ += style;
        }
        out_ += text;
        if (colour_) {
            out_ += reset;
        }
    }

    void header(const Entry& entry, std::string_view labelStyle, std::string_view label,
                std::string_view summary) {
        out_ += entry.stamp;
        out_ += "  ";
        std::string padded(label);
        // Seven is the length of "restart", so "usb" gets four spaces and the summaries line up.
        // The max keeps resize from cutting a longer label. Padding comes before styling, as
        // escape sequences would count towards the length.
        padded.resize(std::max<std::size_t>(padded.size(), 7), ' ');
        styled(labelStyle, padded);
        out_ += "  ";
        appendDisplayText(summary, out_);
        out_ += '\n';
    }

    // The caller's width must be that of the longest path, or resize could cut a path short. With
    // width 7, the path "1-1" makes a head of 4 + 7 + 2 = 13 characters, and the text of each line
    // starts in the same column.
    void usbLines(char mark, std::string_view style, const std::vector<UsbLine>& lines,
                  std::size_t width) {
        for (const UsbLine& line : lines) {
            std::string head = "  ";
            head += mark;
            head += ' ';
            head += line.path;
            head.resize(4 + width + 2, ' ');
            styled(style, head);
            appendDisplayText(line.text, out_);
            out_ += '\n';
        }
    }

    void kernelLines(char mark, std::string_view style, const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            // Only the mark is styled here; the kernel's line keeps the terminal's own colours.
            styled(style, std::string("  ") + mark + ' ');
            appendDisplayText(line, out_);
            out_ += '\n';
        }
    }

private:
    bool colour_;
    std::string& out_;
};

constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view usbLabel = "\x1b[1;34m";
constexpr std::string_view kernelLabel = "\x1b[1;33m";
constexpr std::string_view restartLabel = "\x1b[1;35m";
constexpr std::string_view failureLabel = "\x1b[1;31m";
constexpr std::string_view noteLabel = "\x1b[33m";

std::string baseline(const Entry& entry, std::size_t lines) {
    return std::string("baseline ") +
           (entry.afterRestart ? "after the restart" : "at the log's start") + ": " +
           counted(lines, "line", "lines");
}

}  // namespace

// Printable ASCII, tabs and valid UTF-8 pass unchanged; other control bytes become \x and two hex
// digits, ESC giving the four characters \x1b. A newline is escaped too, so one text cannot spread
// over several output lines.
void appendDisplayText(std::string_view bytes, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                escape(byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const std::size_t length = logging::utf8SequenceLength(bytes.substr(i));
        // U+0080 to U+009F are the C1 controls, which some terminals obey.
        const bool c1 =
            length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
        // A length of 0 means no valid sequence starts here: one byte is escaped and reading
        // resumes at the next, so the loop always moves on. A C1 control is escaped whole, C2 9B
        // as \xc2\x9b, while C2 A0 lies just above the range and passes.
        if (length == 0 || c1) {
            const std::size_t n = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < n; ++k) {
                escape(static_cast<unsigned char>(bytes[i + k]));
            }
            i += n;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
}

void writeText(const Entry& entry, bool colour, std::string& out) {
    Writer w(colour, out);
    switch (entry.kind) {
        case EntryKind::restart:
            w.header(entry, restartLabel, "restart",
                     "the service started; the snapshots after it are a fresh baseline");
            return;
        case EntryKind::usbBaseline:
        case EntryKind::usbChange: {
            std::size_t width = 0;
            // Measured over both lists, so that the removed and the added lines share one text
            // column.
            for (const auto* lines : {&entry.removed, &entry.added}) {
                for (const UsbLine& line : *lines) {
                    width = std::max(width, line.path.size());
                }
            }
            if (entry.kind == EntryKind::usbBaseline) {
                w.header(entry, usbLabel, "usb", baseline(entry, entry.added.size()));
                w.usbLines('=', dim, entry.added, width);
                return;
            }
            w.header(entry, usbLabel, "usb",
                     entry.added.empty() && entry.removed.empty()
                         ? std::string("no line changed since the last tree")
                         : std::to_string(entry.added.size()) + " added, " +
                               std::to_string(entry.removed.size()) + " removed");
            w.usbLines('-', red, entry.removed, width);
            w.usbLines('+', green, entry.added, width);
            return;
        }
        case EntryKind::usbProbeFailed: {
            std::string summary = "probe failed (getLsUsb error)";
            // selectEntries folds a run of failures into one entry: the header bears the stamp of
            // the first, the summary that of the last.
            if (entry.count > 1) {
                summary += ", " + std::to_string(entry.count) + " times until " + entry.lastStamp;
            }
            w.header(entry, failureLabel, "usb", summary);
            return;
        }
        case EntryKind::kernelBaseline:
            w.header(entry, kernelLabel, "kernel", baseline(entry, entry.lines.size()));
            w.kernelLines('=', dim, entry.lines);
            return;
        case EntryKind::kernelChange: {
            std::string summary = counted(entry.lines.size(), "new line", "new lines");
            // Lines that left the kernel's list are only counted, not shown; the entry carries no
            // text for them.
            if (entry.gone > 0) {
                summary += ", " + std::to_string(entry.gone) + " no longer listed";
            }
            w.header(entry, kernelLabel, "kernel", summary);
            w.kernelLines('+', green, entry.lines);
            return;
        }
        case EntryKind::note:
            w.header(entry, noteLabel, "note", entry.text);
            return;
    }
}

}  // namespace history
