/*
 * Reads the files of one listing as a single stream: bytes go to the splitter, its records through
 * the sequence filter into the timeline, and the timeline hands entries to the caller's sink. One
 * report gathers what went wrong or was skipped along the way. Both public readers differ only in
 * how they list the directory and share readListed for the rest. The stages must be finished in
 * the direction of the flow, splitter first, before the counts and notes are collected.
 */
#include "history/model/device_history.hpp"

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

// The number of places is named only when there are several: 12 bytes in 3 pieces of log.log give
// "log.log: 12 bytes outside any record skipped, in 3 places".
std::string strayNote(const std::string& source, const StrayCount& count) {
    std::string text =
        source + ": " + std::to_string(count.bytes) + " bytes outside any record skipped";
    if (count.pieces > 1) {
        text += ", in " + std::to_string(count.pieces) + " places";
    }
    return text;
}

// Takes the result of the listing, failed or not, so that both callers can pass theirs straight
// on. A failed listing is the only failure returned; later trouble goes into the report.
platform::Result<ReadReport> readListed(platform::FileSystem& fs,
                                        platform::Result<LogDirectory> listed,
                                        const EntrySink& sink, SharedReadBudget* shared) {
    if (!listed) {
        return listed.failure();
    }
    ReadReport report;
    report.notes = listed->notes;
    // Still a success for the caller: the report carries the error, no entry is handed on and
    // lastRecord stays empty.
    if (listed->sources.empty()) {
        report.errors.push_back(platform::Error{"nothing to read in " + listed->directory +
                                                ": no log file there is a regular file"});
        return report;
    }
    // The budget, the timeline, the filter and the splitter refer to one another by reference,
    // each to those declared before it. Keep this order, so that none outlives what it calls.
    ReadBudget budget(shared);
    const auto needLarge = [&budget] { budget.needLarge(); };
    Timeline timeline(sink, needLarge);
    // One slot for each source, indexed by the number the splitter gives a piece. That is why the
    // loop below calls beginSource once for each source, even for one that then cannot be read.
    std::vector<StrayCount> stray(listed->sources.size());
    std::optional<std::chrono::sys_seconds>& lastRecord = report.lastRecord;
    // --- sequence hook: a collector's records pass the sequence filter
    // (copies dropped, cut ones left out) between the splitter and the
    // timeline; its counts and notes join the report below.
    SequenceFilter sequence([&timeline, &lastRecord](SplitRecord&& record) {
        // Keeps the latest time, not the last one read, because a clock set back can make times
        // fall: 10:00, 10:05 and 10:02 leave 10:05.
        if (!lastRecord || record.time > *lastRecord) {
            lastRecord = record.time;
        }
        timeline.add(std::move(record));
    });
    RecordSplitter splitter([&sequence](SplitRecord&& record) { sequence.add(std::move(record)); },
                            [&stray](const StrayBytes& piece) {
                                stray[piece.source].bytes += piece.size;
                                ++stray[piece.source].pieces;
                            });
    // A record that grows past smallRecordBytes asks the same budget for room as the timeline
    // does.
    splitter.watchGrowth(smallRecordBytes, needLarge);
    // A directory may hold any number of files: of each kind of message only
    // the first are kept (message_list.hpp).
    MessageList errors;
    // Held back until the stray bytes of each source are known, so that the notes on one file come
    // out together.
    std::vector<std::optional<std::string>> skipped(listed->sources.size());
    for (std::size_t i = 0; i < listed->sources.size(); ++i) {
        splitter.beginSource();
        const SourceRead read =
            readSource(fs, *listed, listed->sources[i],
                       [&splitter](std::string_view bytes) { splitter.feed(bytes); });
        if (read.error) {
            errors.add(read.error->text);
        }
        skipped[i] = read.note;
        splitter.endSource(read.cut);
    }
    // Has to come before the filter is finished, as the record still open at the end of the last
    // file passes through the filter too. The splitter is used up by this call.
    std::move(splitter).finish();
    // --- sequence hook: what the filter held back, then what it found.
    sequence.finish();
    // The counts are left out of the report unless the filter saw place lines, so an absent value
    // differs from counts of zero.
    if (sequence.placed()) {
        report.sequence = sequence.counts();
    }
    for (std::string& text : std::move(errors).take("files not read whole")) {
        report.errors.push_back(platform::Error{std::move(text)});
    }
    // Built only now because finishing the splitter can still report stray bytes. For each file
    // the reason for skipping comes first, then its stray bytes.
    MessageList notes;
    for (std::size_t i = 0; i < listed->sources.size(); ++i) {
        if (skipped[i]) {
            notes.add(std::move(*skipped[i]));
        }
        if (stray[i].pieces > 0) {
            notes.add(strayNote(listed->sources[i].name, stray[i]));
        }
    }
    // --- sequence hook: its notes, after the files'.
    for (std::string& text : sequence.notes()) {
        notes.add(std::move(text));
    }
    for (std::string& text : std::move(notes).take("notes on files")) {
        report.notes.push_back(std::move(text));
    }
    return report;
}

}  // namespace

platform::Result<ReadReport> readDeviceHistory(platform::FileSystem& fs,
                                               const std::string& directory, const EntrySink& sink,
                                               SharedReadBudget* shared) {
    return readListed(fs, listLogDirectory(fs, directory), sink, shared);
}

platform::Result<ReadReport> readDeviceHistoryAt(platform::FileSystem& fs, int parentFd,
                                                 const std::string& name,
                                                 const std::string& directory,
                                                 const EntrySink& sink, SharedReadBudget* shared) {
    return readListed(fs, listLogDirectoryAt(fs, parentFd, name, directory), sink, shared);
}

// Keeps all entries in memory, so unlike the streaming readers it grows with the log. A failure
// can only come from the listing, before the first entry, so no entries are lost by returning it.
platform::Result<DeviceHistory> collectDeviceHistory(platform::FileSystem& fs,
                                                     const std::string& directory) {
    DeviceHistory history;
    auto report = readDeviceHistory(
        fs, directory, [&history](Entry&& entry) { history.entries.push_back(std::move(entry)); });
    if (!report) {
        return report.failure();
    }
    history.report = std::move(*report);
    return history;
}

}  // namespace history
