#pragma once
// The whole of tallowfen-history but the process around it: reads the
// command line and the log directories, and writes the history and the
// messages into strings (views/tool_io.hpp), the history as it is read.
// Exit status: 0 when everything was read, 1 when a file or a directory
// could not be read (whole), 2 for a bad command line; --check has its own
// (views/check_view.hpp).

#include <span>
#include <string_view>

#include "history/views/tool_io.hpp"

namespace history {

int runHistoryTool(std::span<const std::string_view> args, ToolIo& io);

}  // namespace history
