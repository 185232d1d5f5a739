#include "history/views/tool_io.hpp"

#include "history/views/display_text.hpp"

namespace history {

void toolMessage(ToolIo& io, std::string_view text) {
    io.err += "tallowfen-history: ";
    // Messages name paths, devices and options as they came: shown safely,
    // and always on one line.
    appendDisplayText(text, io.err);
    io.err += '\n';
}

void drainWhenFull(ToolIo& io) {
    constexpr std::size_t drainAt = 65536;
    if (io.drain && io.out.size() >= drainAt) {
        io.drain(io.out);
    }
}

}  // namespace history
