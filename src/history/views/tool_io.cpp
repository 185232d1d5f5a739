#include "history/views/tool_io.hpp"

#include "history/views/display_text.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {

void toolMessage(ToolIo& io, std::string_view text) {
    io.err += "tallowfen-history: ";
    // Messages name paths, devices and options as they came: shown safely,
    // and always on one line.
    appendDisplayText(text, io.err);
    io.err += '\n';
}

std::chrono::sys_seconds toolNow(const ToolIo& io) {
    return std::chrono::floor<std::chrono::seconds>(
        io.now ? *io.now
               : std::chrono::time_point_cast<Instant::duration>(platform::wallClockNow()));
}

void drainWhenFull(ToolIo& io) {
    constexpr std::size_t drainAt = 65536;
    if (io.drain && io.out.size() >= drainAt) {
        io.drain(io.out);
    }
}

}  // namespace history
