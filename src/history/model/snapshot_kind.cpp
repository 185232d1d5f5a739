#include "history/model/snapshot_kind.hpp"

#include "history/model/kernel_message.hpp"
#include "history/model/lines.hpp"
#include "history/model/usb_tree.hpp"
#include "logging/text_formatter.hpp"
#include "record_texts.hpp"

namespace history {

namespace {

bool isLevel(std::string_view level, logging::LogLevel wanted) {
    const auto tag = logging::levelTag(wanted);
    return level == std::string_view(tag.data(), tag.size());
}

}  // namespace

SnapshotKind classify(std::string_view level, std::string_view message) {
    if (isLevel(level, logging::LogLevel::error) && message == usbProbeFailedText) {
        return SnapshotKind::usbProbeFailed;
    }
    if (!isLevel(level, logging::LogLevel::info)) {
        return SnapshotKind::unknown;
    }
    if (message.starts_with(startupText)) {
        return SnapshotKind::restart;
    }
    if (message.empty()) {
        return SnapshotKind::emptyOutput;
    }
    // A root-hub line names its class: a message without that has none, and
    // its lines need not be read one by one.
    bool rootHub = false;
    if (message.find(rootHubClass) != std::string_view::npos) {
        forEachLine(message, [&rootHub](std::string_view line) {
            rootHub = rootHub || isRootHubLine(line);
        });
    }
    if (rootHub) {
        return SnapshotKind::usbTree;
    }
    // The kernel list: every record line of dmesg starts with its stamp; the
    // lines of a message that spans several carry none, so the first decides.
    return kernelStampSize(message) ? SnapshotKind::kernelList : SnapshotKind::unknown;
}

}  // namespace history
