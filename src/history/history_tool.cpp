#include "history/history_tool.hpp"

#include "history/json_writer.hpp"
#include "history/log_directory.hpp"
#include "history/options.hpp"
#include "history/record_splitter.hpp"
#include "history/text_writer.hpp"
#include "history/timeline.hpp"

namespace history {
namespace {

constexpr std::string_view program = "tallowfen-history: ";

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
    auto directory = readLogDirectory(io.fs, options->directory);
    if (!directory) {
        message(io, directory.error().text);
        return 1;
    }
    for (const auto& error : directory->errors) {
        message(io, error.text);
    }
    for (const auto& note : directory->notes) {
        message(io, "note: " + note);
    }

    RecordSplitter splitter;
    for (const auto& source : directory->sources) {
        splitter.add(source.bytes, source.cut);
    }
    auto split = std::move(splitter).finish();
    for (const auto& stray : split.stray) {
        message(io, "note: " + directory->sources[stray.source].name + ": " +
                        std::to_string(stray.bytes.size()) + " bytes outside any record skipped");
    }

    const auto entries = selectEntries(buildTimeline(split.records), options->filter);
    for (const Entry& entry : entries) {
        if (options->json) {
            writeJson(entry, io.out);
        } else {
            writeText(entry, io.colour, io.out);
        }
    }
    return directory->errors.empty() ? 0 : 1;
}

}  // namespace history
