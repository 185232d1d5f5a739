/*
 * Parses the printed USB tree into lines that each carry a path, and splits a line's text into its
 * fields. parseUsbTree goes through the text once from top to bottom and keeps a chain of the
 * lines that can still be parents, so a path depends on the order and indentation of what came
 * before. A root line starts the chain afresh, and a port line trims it and then joins it.
 * fieldsOf needs none of that state and works on the text of one line alone.
 */
#include "history/usb_tree.hpp"

#include <charconv>
#include <cstddef>

namespace history {
namespace {

std::string_view skipSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return text;
}

// The number at the start of `text` after `word`; `text` moves past it.
std::optional<long> numberAfter(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) {
        return std::nullopt;
    }
    const char* first = text.data() + word.size();
    const char* last = text.data() + text.size();
    long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // No digits, or a number too large for a long, counts as no match. `text` has not moved by
    // then, so a caller can try another word on it.
    if (ec != std::errc{} || end == first) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// A root-hub line, without its leading "/:  ": "Bus 01.Port 1: ...".
struct Root {
    long bus;
    std::string_view text;  // after "Bus NN.Port N: "
};

std::optional<Root> readRoot(std::string_view line) {
    std::string_view rest = line;
    if (rest.starts_with("/:")) {
        rest = skipSpaces(rest.substr(2));
    }
    const auto bus = numberAfter(rest, "Bus ");
    // The order of these tests matters, because reading the port moves `rest` on: ".Port 1: Dev 1"
    // becomes ": Dev 1", and only then can it start with ": ". The port number itself is dropped.
    if (!bus || !numberAfter(rest, ".Port ") || !rest.starts_with(": ")) {
        return std::nullopt;
    }
    return Root{*bus, rest.substr(2)};
}

std::string withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

}  // namespace

// Stricter than parseUsbTree, which takes any line that readRoot accepts, whatever its class.
bool isRootHubLine(std::string_view line) {
    const auto root = readRoot(line);
    return root && root->text.find("Class=root_hub") != std::string_view::npos;
}

std::vector<UsbLine> parseUsbTree(std::string_view tree) {
    struct Ancestor {
        std::size_t indent;
        std::string path;
        bool root;
    };
    std::vector<Ancestor> chain;  // the lines above that are indented less, outermost first
    std::vector<UsbLine> lines;
    std::size_t pos = 0;
    while (pos < tree.size()) {
        std::size_t end = tree.find('\n', pos);
        if (end == std::string_view::npos) {
            end = tree.size();
        }
        const std::string_view line = tree.substr(pos, end - pos);
        // For a last line without a newline this is one past the size, which ends the loop.
        pos = end + 1;
        if (skipSpaces(line).empty()) {
            continue;
        }
        if (const auto root = readRoot(line)) {
            const std::string path = "usb" + std::to_string(root->bus);
            chain.assign(1, Ancestor{0, path, true});
            lines.push_back(UsbLine{path, withoutLineEnd(root->text)});
            continue;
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
            // The chain stays as it was, so the lines below still find their parent.
            lines.push_back(UsbLine{"?", withoutLineEnd(rest)});
            continue;
        }
        // Drops siblings and deeper lines but never the root. With ports at indents 4 and 8 above,
        // a line at indent 4 pops both and hangs from the root again.
        while (!chain.empty() && !chain.back().root && chain.back().indent >= indent) {
            chain.pop_back();
        }
        std::string path = "?";
        if (!chain.empty() && (!chain.back().root || indent > 0)) {
            const Ancestor& parent = chain.back();
            // substr(3) cuts "usb" from the root's path, so port 2 below "usb1" is "1-2", and port
            // 1 below that is "1-2.1". Below a "?" parent the path becomes "?.1".
            path = parent.root ? parent.path.substr(3) + "-" + std::to_string(*port)
                               : parent.path + "." + std::to_string(*port);
        }
        chain.push_back(Ancestor{indent, path, false});
        lines.push_back(UsbLine{path, withoutLineEnd(afterPort.substr(2))});
    }
    return lines;
}

UsbFields fieldsOf(std::string_view text) {
    UsbFields fields;
    // Comma-separated: "Dev 3, If 0, Class=Mass Storage, Driver=usb-storage, 480M";
    // the last piece without "=" is the speed.
    std::size_t pos = 0;
    // Empty text gets one turn with an empty piece, which is skipped. After the last piece `pos`
    // is the size plus 2, so the loop ends.
    while (pos <= text.size()) {
        std::size_t comma = text.find(", ", pos);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        std::string_view piece = text.substr(pos, comma - pos);
        pos = comma + 2;
        if (piece.empty()) {
            continue;
        }
        std::string_view number = piece;
        // The number must fill the whole piece, so "Dev 3" counts and "Dev 3x" does not.
        if (auto dev = numberAfter(number, "Dev "); dev && number.empty()) {
            fields.dev = dev;
        } else if (auto interface = numberAfter(number, "If "); interface && number.empty()) {
            fields.interface = interface;
        } else if (piece.starts_with("Class=")) {
            fields.deviceClass = std::string(piece.substr(6));
        } else if (piece.starts_with("Driver=")) {
            fields.driver = std::string(piece.substr(7));
        } else if (comma == text.size() && piece.find('=') == std::string_view::npos) {
            fields.speed = std::string(piece);
        }
    }
    return fields;
}

}  // namespace history
