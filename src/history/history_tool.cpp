#include "history/history_tool.hpp"

#include <chrono>

#include "history/files/log_directory.hpp"
#include "history/options.hpp"
#include "history/views/attached_view.hpp"
#include "history/views/check_view.hpp"
#include "history/views/follow_view.hpp"
#include "history/views/prometheus_view.hpp"
#include "history/views/summary_view.hpp"
#include "history/views/timeline_view.hpp"
#include "history/views/warnings_view.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {
namespace {

// Whether a command line that could not be read asked for --check: a
// monitoring system then wants its one status line, whatever went wrong.
bool asksForCheck(std::span<const std::string_view> args) {
    for (const std::string_view arg : args) {
        if (arg == "--") {
            return false;
        }
        if (arg == "--check") {
            return true;
        }
    }
    return false;
}

}  // namespace

int runHistoryTool(std::span<const std::string_view> args, ToolIo& io) {
    // The clock is read once: every view of the run judges by the same now.
    if (!io.now) {
        io.now = time_point_cast<Instant::duration>(platform::wallClockNow());
    }
    const TimeContext local{*io.now, io.zone ? io.zone : machineZone()};
    auto options = parseOptions(args, defaultLogDirectory(), local);
    if (!options) {
        if (asksForCheck(args)) {
            return refuseCheckCommandLine(options.error().text, io);
        }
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
        case Mode::attached:
            return showAttached(*options, io);
        case Mode::check:
            return showCheck(*options, io);
        case Mode::prometheus:
            return showPrometheus(*options, io);
        case Mode::timeline:
            break;
    }
    return options->follow ? followTimeline(*options, io) : showTimeline(*options, io);
}

}  // namespace history
