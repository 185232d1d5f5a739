#include "history/history_tool.hpp"

#include "history/device_history.hpp"
#include "history/fleet_history.hpp"
#include "history/json_writer.hpp"
#include "history/log_directory.hpp"
#include "history/options.hpp"
#include "history/text_writer.hpp"
#include "history/timeline.hpp"

namespace history {
namespace {

constexpr std::string_view program = "tallowfen-history: ";
constexpr std::size_t drainAt = 65536;

void message(ToolIo& io, std::string_view text) {
    io.err += program;
    io.err += text;
    io.err += '\n';
}

}  // namespace

int runHistoryTool(std::span<const std::string_view> args, ToolIo& io) {
    auto options = parseOptions(args, defaultLogDirectory());
    if (!options) {
        message(io, options.error().text);
        io.err += usageText();
        return 2;
    }
    if (options->help) {
        io.out += usageText();
        return 0;
    }
    if (options->fleet) {
        return runFleetHistory(*options, io);
    }
    const bool json = options->json;
    EntrySelector selector(options->filter, [&io, json](Entry&& entry) {
        if (json) {
            writeJson(entry, io.out);
        } else {
            writeText(entry, io.colour, io.out);
        }
        if (io.drain && io.out.size() >= drainAt) {
            io.drain(io.out);
        }
    });
    auto report = readDeviceHistory(io.fs, options->directory,
                                    [&selector](Entry&& entry) { selector.add(std::move(entry)); });
    selector.finish();
    if (!report) {
        message(io, report.error().text);
        return 1;
    }
    for (const auto& error : report->errors) {
        message(io, error.text);
    }
    for (const auto& note : report->notes) {
        message(io, "note: " + note);
    }
    return report->errors.empty() ? 0 : 1;
}

}  // namespace history
