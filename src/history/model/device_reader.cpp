#include "history/model/device_reader.hpp"

#include <fcntl.h>

#include <cstdint>
#include <optional>

#include "history/files/log_directory.hpp"
#include "history/files/message_list.hpp"
#include "history/model/read_budget.hpp"
#include "history/records/record_splitter.hpp"

namespace history {
namespace {

// Bytes outside any record, counted for each source: one note a file,
// however many pieces it holds.
struct StrayCount {
    std::uint64_t bytes = 0;
    std::size_t pieces = 0;
};

std::string strayNote(const std::string& source, const StrayCount& count) {
    std::string text =
        source + ": " + std::to_string(count.bytes) + " bytes outside any record skipped";
    if (count.pieces > 1) {
        text += ", in " + std::to_string(count.pieces) + " places";
    }
    return text;
}

// The records of every source, in order, into the timeline.
void readSources(platform::FileSystem& fs, const LogDirectory& listed, const EntrySink& sink,
                 const UsbTreeSink& trees, const DeviceReadOptions& options, DeviceReport& report) {
    ReadBudget budget(options.budget);
    const auto needLarge = [&budget] { budget.needLarge(); };
    Timeline timeline(sink, needLarge, trees, options.trees);
    std::vector<StrayCount> stray(listed.sources.size());
    // A collector's copy passes the sequence filter (copies dropped, the
    // device's order restored, cut records left out) on its way to the
    // timeline; a device's own log passes it untouched.
    SequenceFilter sequence([&timeline, &report](SplitRecord&& record) {
        report.lastRecord = record.time;
        report.lastRecordStamp = record.stamp;
        if (record.complete) {
            report.lastWhole = markOf(record);
        }
        timeline.add(std::move(record));
    });
    RecordSplitter splitter([&sequence](SplitRecord&& record) { sequence.add(std::move(record)); },
                            [&stray](const StrayBytes& piece) {
                                stray[piece.source].bytes += piece.size;
                                ++stray[piece.source].pieces;
                            });
    splitter.watchGrowth(smallRecordBytes, needLarge);
    // A directory may hold any number of files: of each kind of message only
    // the first are kept (message_list.hpp).
    MessageList errors;
    std::vector<std::optional<std::string>> skipped(listed.sources.size());
    for (std::size_t i = 0; i < listed.sources.size(); ++i) {
        splitter.beginSource();
        const SourceRead read =
            readSource(fs, listed, listed.sources[i],
                       [&splitter](std::string_view bytes) { splitter.feed(bytes); });
        if (read.error) {
            errors.add(read.error->text);
        }
        skipped[i] = read.note;
        if (listed.sources[i].name == logFileName()) {
            report.logStamp = read.stamp;
        }
        splitter.endSource(read.cut);
    }
    std::move(splitter).finish();
    sequence.finish();
    if (sequence.placed()) {
        report.sequence = sequence.counts();
    }
    for (std::string& text : std::move(errors).take("files not read whole")) {
        report.errors.push_back(std::move(text));
    }
    MessageList notes;
    for (std::size_t i = 0; i < listed.sources.size(); ++i) {
        if (skipped[i]) {
            notes.add(std::move(*skipped[i]));
        }
        if (stray[i].pieces > 0) {
            notes.add(strayNote(listed.sources[i].name, stray[i]));
        }
    }
    for (std::string& text : sequence.notes()) {
        notes.add(std::move(text));
    }
    for (std::string& text : std::move(notes).take("notes on files")) {
        report.notes.push_back(std::move(text));
    }
}

}  // namespace

DeviceReport readDevice(platform::FileSystem& fs, const DeviceLocation& where,
                        const EntrySink& sink, const DeviceReadOptions& options,
                        const UsbTreeSink& trees) {
    DeviceReport report;
    auto directory = where.parentFd < 0 ? fs.open(where.path, O_RDONLY | O_DIRECTORY)
                                        : fs.openDirectoryAt(where.parentFd, where.name);
    if (!directory) {
        report.errors.push_back(platform::systemError("open", where.path, directory.error()).text);
        return report;
    }
    if (options.lastHeard) {
        report.heard = readLastHeardAt(fs, directory->get(), where.path);
    }
    auto listed = listLogDirectory(fs, directory->get(), where.path);
    if (!listed) {
        report.errors.push_back(listed.error().text);
        return report;
    }
    report.notes = std::move(listed->notes);
    if (listed->noLogNames) {
        // Nothing recorded yet: a device the collector has heard from, or a
        // fleet's directory made before its first record came.
        const LastHeard heard = options.lastHeard || options.inFleet
                                    ? report.heard
                                    : readLastHeardAt(fs, directory->get(), where.path);
        if (!options.inFleet && !heard.time && !heard.note) {
            report.errors.push_back("no log.log and no backup of it in " + where.path);
        }
        return report;
    }
    if (listed->sources.empty()) {
        report.errors.push_back("nothing to read in " + where.path +
                                ": no log file there is a regular file");
        return report;
    }
    readSources(fs, *listed, sink, trees, options, report);
    return report;
}

}  // namespace history
