#pragma once
// One device's history: its log directory (the backups, then log.log) read
// as one stream of records, each entry of the timeline handed on as soon as
// it is made, so memory stays bounded however long the log is; and, when
// asked, when a collector last heard from it (last_heard.hpp). Everything is
// opened in the device's directory, which is opened once: within a fleet's
// root without following a link, or a lone directory by the path given.
// What could not be read, and what is worth knowing besides, comes back in
// the report; the entries already handed on stay valid either way.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/files/last_heard.hpp"
#include "history/model/timeline.hpp"
#include "history/records/record_mark.hpp"
#include "history/records/sequence_filter.hpp"
#include "platform/file_system.hpp"

namespace history {

class SharedReadBudget;
class UsbTreeCache;

// Where a device's directory is: the entry `name` of the directory `parentFd`
// holds (no link followed), or, with `parentFd` -1, the path `path` itself.
// `path` names it in messages either way.
struct DeviceLocation {
    int parentFd = -1;
    std::string name;
    std::string path;
};

struct DeviceReport {
    std::vector<std::string> errors;  // what could not be read (whole)
    std::vector<std::string> notes;   // things worth knowing that are not errors
    // The time of the last record of the log, in the order it was written,
    // whether or not it gave an entry (a snapshot that repeats the last one
    // gives none).
    std::optional<std::chrono::sys_seconds> lastRecord;
    std::string lastRecordStamp;  // its time as the record wrote it
    // The mark (record_mark.hpp) of the last record read whole: where a
    // reading that follows the log goes on from.
    std::optional<RecordMark> lastWhole;
    // log.log as read (log_stamp.hpp); 0 when there was none.
    std::uint64_t logStamp = 0;
    LastHeard heard;  // when asked for
    // Of a collector's copy of the device's log: what it did not store whole,
    // or twice (sequence_filter.hpp). None for a device's own log.
    std::optional<SequenceCounts> sequence;
    [[nodiscard]] bool complete() const { return errors.empty(); }
};

struct DeviceReadOptions {
    bool lastHeard = false;  // read last-heard too
    // A fleet's device: a directory with nothing recorded yet is one. A lone
    // directory holding neither a log nor last-heard is an error: most
    // likely not the directory meant.
    bool inFleet = false;
    SharedReadBudget* budget = nullptr;  // the fleet's, for large readings (read_budget.hpp)
    UsbTreeCache* trees = nullptr;       // the reading thread's (usb_tree_cache.hpp)
};

// `trees`, when given, takes every USB tree recorded (timeline.hpp).
DeviceReport readDevice(platform::FileSystem& fs, const DeviceLocation& where,
                        const EntrySink& sink, const DeviceReadOptions& options,
                        const UsbTreeSink& trees = {});

}  // namespace history
