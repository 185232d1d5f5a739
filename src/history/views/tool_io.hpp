#pragma once
// Where the tool's output and messages go, for the views and the program
// alike: the history into `out`, handed on as it is written, and the tool's
// messages into `err`, each one line.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "history/model/time_forms.hpp"
#include "platform/file_system.hpp"

namespace history {

struct ToolIo {
    platform::FileSystem& fs;
    bool colour = false;  // standard output is a terminal and NO_COLOR is not set
    std::string out = {};
    std::string err = {};
    // When set, takes `out` whenever it has grown past a few pages (and may
    // empty it), so that the history is written as it is read.
    std::function<void(std::string&)> drain = {};
    // The clock and the zone that times given without a zone are read in,
    // and the clock a device gone silent is judged by; unset, the machine's
    // (the tool reads its clock once, at the start).
    std::optional<Instant> now = {};
    ZoneOffset zone = {};
    // For -f: waits up to the time given before the next look at the logs;
    // false once the tool is to stop.
    std::function<bool(std::chrono::milliseconds)> wait = {};
};

// The run's now, to the second: `now`, or the machine's clock where unset.
std::chrono::sys_seconds toolNow(const ToolIo& io);

// One line of the tool's messages: its name, `text` with every byte that
// could upset a terminal escaped (display_text.hpp), a line feed.
void toolMessage(ToolIo& io, std::string_view text);

// Hands `out` to `drain`, when there is one, once it has grown past a few pages.
void drainWhenFull(ToolIo& io);

}  // namespace history
