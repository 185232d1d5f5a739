#include "history/history_tool.hpp"

#include <chrono>

#include "history/files/log_directory.hpp"
#include "history/options.hpp"
#include "history/views/follow_view.hpp"
#include "history/views/summary_view.hpp"
#include "history/views/timeline_view.hpp"
#include "history/views/warnings_view.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {

int runHistoryTool(std::span<const std::string_view> args, ToolIo& io) {
    const TimeContext local{
        io.now ? *io.now : time_point_cast<Instant::duration>(platform::wallClockNow()),
        io.zone ? io.zone : machineZone()};
    auto options = parseOptions(args, defaultLogDirectory(), local);
    if (!options) {
        toolMessage(io, options.error().text);
        io.err += usageText();
        return 2;
    }
    switch (options->mode) {
        case Mode::help:
            io.out += usageText();
            return 0;
        case Mode::version:
            io.out += versionText();
            return 0;
        case Mode::summary:
            return showSummary(*options, io);
        case Mode::warnings:
            return showWarnings(*options, io);
        case Mode::timeline:
            break;
    }
    return options->follow ? followTimeline(*options, io) : showTimeline(*options, io);
}

}  // namespace history
