#pragma once
// The whole of tallowfen-history but the process around it: reads the
// command line and the log directory, and writes the history and the
// messages into strings, the history as it is read. Exit status: 0 when everything was read, 1 when
// a file or the directory could not be read (whole), 2 for a bad command line.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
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
    // and the clock a device gone silent is judged by; unset, the machine's.
    std::optional<Instant> now = {};
    ZoneOffset zone = {};
};

int runHistoryTool(std::span<const std::string_view> args, ToolIo& io);

// One line of the tool's messages: its name, `text` with every byte that
// could upset a terminal escaped (display_text.hpp), a line feed.
void toolMessage(ToolIo& io, std::string_view text);

// Hands `out` to `drain`, when there is one, once it has grown past a few pages.
void drainWhenFull(ToolIo& io);

}  // namespace history
