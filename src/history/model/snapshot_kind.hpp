#pragma once
// What a record of the log is, read from its level and message alone. The
// service writes four kinds: the start-up record, "getLsUsb error" when the
// USB probe fails, and at info the whole output of a probe that changed:
// the USB tree (known by its root-hub lines) or the kernel's list of warnings
// (lines that start with the kernel's "[seconds.micros]" stamp, read as
// kernel_message.hpp says). An empty output could be either probe's;
// anything else is unknown.

#include <string_view>

namespace history {

enum class SnapshotKind {
    restart,
    usbProbeFailed,
    usbTree,
    kernelList,
    emptyOutput,
    unknown,
};

SnapshotKind classify(std::string_view level, std::string_view message);

}  // namespace history
