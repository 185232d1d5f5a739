#pragma once
// The history of one device: reads one log directory (its backups, then
// log.log) as one stream of records and hands each entry of the timeline on
// as soon as it is made, so memory stays bounded however long the log is.
// What could not be read, and what is worth knowing besides, comes back with
// the result; the entries already handed on stay valid either way.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/model/timeline.hpp"
#include "history/records/sequence_filter.hpp"
#include "platform/error.hpp"
#include "platform/file_system.hpp"

namespace history {

struct ReadReport {
    std::vector<platform::Error> errors;  // files that could not be read whole
    std::vector<std::string> notes;       // things worth knowing that are not errors
    // The latest time a record of the log was written at, whether or not it
    // gave an entry (a snapshot that repeats the last one gives none).
    std::optional<std::chrono::sys_seconds> lastRecord;
    // A collector's copy of a device's log (place lines after its records):
    // what did not reach it whole, and what it stored twice.
    std::optional<SequenceCounts> sequence;
};

class SharedReadBudget;

// Fails only when the directory cannot be listed or holds no log file and no
// backup; one whose log files are all skipped is an error of the report. With `shared`, the reading
// takes part in the fleet's budget for large records and snapshots (read_budget.hpp).
platform::Result<ReadReport> readDeviceHistory(platform::FileSystem& fs,
                                               const std::string& directory, const EntrySink& sink,
                                               SharedReadBudget* shared = nullptr);
// The same for the directory `name` within the one `parentFd` holds, opened
// without following a symbolic link; `directory` is its path, for messages.
platform::Result<ReadReport> readDeviceHistoryAt(platform::FileSystem& fs, int parentFd,
                                                 const std::string& name,
                                                 const std::string& directory,
                                                 const EntrySink& sink, SharedReadBudget* shared);

struct DeviceHistory {
    std::vector<Entry> entries;
    ReadReport report;
};

// The same, with the entries kept.
platform::Result<DeviceHistory> collectDeviceHistory(platform::FileSystem& fs,
                                                     const std::string& directory);

}  // namespace history
