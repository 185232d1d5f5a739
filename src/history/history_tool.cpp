#include "history/history_tool.hpp"

#include <chrono>

#include "history/files/log_directory.hpp"
#include "history/model/device_history.hpp"
#include "history/model/entry_selector.hpp"
#include "history/model/repeat_folder.hpp"
#include "history/options.hpp"
#include "history/views/display_text.hpp"
#include "history/views/fleet_history.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/summary.hpp"
#include "history/views/text_writer.hpp"
#include "history/views/warnings.hpp"
#include "platform/wall_clock_now.hpp"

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
    if (options->help) {
        io.out += usageText();
        return 0;
    }
    if (options->version) {
        io.out += versionText();
        return 0;
    }
    if (options->summary) {
        return runSummary(*options, io);
    }
    if (options->fleet) {
        return runFleetHistory(*options, io);
    }
    const bool json = options->json;
    const bool utc = options->utc;
    const bool warnings = options->warnings;
    WarningTable table;
    RepeatFolder folder;
    EntrySelector selector(options->filter, [&](Entry&& entry) {
        if (warnings) {
            table.add(entry);
            return;
        }
        folder.fold(entry);
        if (json) {
            writeJson(entry, io.out);
        } else {
            writeText(entry, io.colour, io.out, std::nullopt, utc);
        }
        drainWhenFull(io);
    });
    auto report = readDeviceHistory(io.fs, options->directory,
                                    [&selector](Entry&& entry) { selector.add(std::move(entry)); });
    selector.finish();
    if (!report) {
        toolMessage(io, report.error().text);
        return 1;
    }
    for (const auto& error : report->errors) {
        toolMessage(io, error.text);
    }
    for (const auto& note : report->notes) {
        toolMessage(io, "note: " + note);
    }
    if (warnings) {
        if (const auto note = warningsLeftOutNote(table)) {
            toolMessage(io, "note: " + *note);
        }
        writeWarnings(table, json, {}, io);
    }
    return report->errors.empty() ? 0 : 1;
}

}  // namespace history
