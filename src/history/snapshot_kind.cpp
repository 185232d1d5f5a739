/*
 * Sorts one log record, by its level and message alone, into the kind of snapshot it holds. Exact
 * and cheap tests come before the line scans, and what passes none of them is unknown.
 */
#include "history/snapshot_kind.hpp"

#include <cstddef>

#include "history/usb_tree.hpp"

namespace history {

// Wants a bracket, optional spaces, at least one digit, an optional fraction and the closing
// bracket: "[   12.345678] usb" passes, "[ ]" fails for want of a digit, "[12.5" for want of the
// bracket.
bool isKernelLine(std::string_view line) {
    if (!line.starts_with('[')) {
        return false;
    }
    std::size_t pos = 1;
    while (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    const std::size_t digits = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        ++pos;
    }
    if (pos == digits) {
        return false;
    }
    if (pos < line.size() && line[pos] == '.') {
        ++pos;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
            ++pos;
        }
    }
    return pos < line.size() && line[pos] == ']';
}

SnapshotKind classify(std::string_view level, std::string_view message) {
    if (level == "ERRO" && message == "getLsUsb error") {
        return SnapshotKind::usbProbeFailed;
    }
    if (level != "INFO") {
        return SnapshotKind::unknown;
    }
    if (message.starts_with("<Startup> Logging system was initialized.")) {
        return SnapshotKind::restart;
    }
    if (message.empty()) {
        return SnapshotKind::emptyOutput;
    }
    std::size_t pos = 0;
    // Each line is tried, as other lines may precede the root hub's. A last line without a newline
    // sets pos past the size, which ends the loop.
    while (pos < message.size()) {
        std::size_t end = message.find('\n', pos);
        if (end == std::string_view::npos) {
            end = message.size();
        }
        if (isRootHubLine(message.substr(pos, end - pos))) {
            return SnapshotKind::usbTree;
        }
        pos = end + 1;
    }
    // The kernel list: every record line of dmesg starts with its stamp; the
    // lines of a message that spans several carry none, so the first decides.
    return isKernelLine(message) ? SnapshotKind::kernelList : SnapshotKind::unknown;
}

}  // namespace history
