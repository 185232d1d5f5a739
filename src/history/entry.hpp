#pragma once
// One entry of the history: something that happened at the time of one record.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "history/usb_tree.hpp"

namespace history {

enum class EntryKind {
    restart,         // the service started
    usbBaseline,     // the first USB tree after a start or in the log: `added` lists it
    usbChange,       // `removed` and `added` against the previous tree
    usbProbeFailed,  // `count` failures in a row, the last at `lastStamp`
    kernelBaseline,  // the first kernel list: `lines`
    kernelChange,    // `lines` new since the previous list, `gone` no longer listed
    note,            // `text` says what could not be told or used
};

struct Entry {
    EntryKind kind = EntryKind::note;
    std::string stamp;  // the record's time as written
    std::chrono::sys_seconds time;
    std::vector<UsbLine> added = {};
    std::vector<UsbLine> removed = {};
    std::vector<std::string> lines = {};
    std::size_t gone = 0;
    std::size_t count = 1;
    std::string lastStamp = {};
    std::string text = {};      // notes
    bool afterRestart = false;  // baselines: after a start-up record, not at the log's start
};

}  // namespace history
