#pragma once
// One entry of the history: something that happened at the time of one
// record, with a payload of its own for each kind.

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "history/model/usb_tree.hpp"

namespace history {

// What a baseline follows: the start of the log; the first start, a start-up
// record that is the log's first record; a later start-up record with no
// earlier snapshot to compare with; or (the kernel list) a list that shares
// no line with the last one, as after a reboot.
enum class BaselineCause { logStart, firstStart, restart, reboot };

struct Restart {};

// The first USB tree with nothing before it to compare with: its buses and
// devices (usb_tree.hpp).
struct UsbBaseline {
    BaselineCause cause = BaselineCause::logStart;
    std::vector<UsbDevice> devices;
};

// Devices (and buses) removed and added against the tree before. Across a
// restart (the first tree after a start compared with the last one before
// it) device numbers are not compared: a reboot enumerates the devices anew.
struct UsbChange {
    std::vector<UsbDevice> removed;
    std::vector<UsbDevice> added;
    bool acrossRestart = false;
    UsbCount attached;  // what the tree after the change holds
};

// `count` failures in a row, the last at `lastStamp`.
struct UsbProbeFailed {
    std::size_t count = 1;
    std::string lastStamp;
    // The USB probe's last record before this one was a failure too: no tree
    // came between, so the probe failed at every pass from one to the other.
    bool followsFailure = false;
};

struct KernelBaseline {
    BaselineCause cause = BaselineCause::logStart;
    std::vector<std::string> lines;
};

// A message (kernel_message.hpp) new in this list once more, after an
// earlier entry of the device already showed it: `lines` of the list's new
// lines say it, and this is the `count`th entry in which it was new, the
// first at `firstSeen` (that entry's own time).
struct RepeatedMessage {
    std::string message;
    std::size_t lines = 1;
    std::size_t count = 2;
    std::chrono::sys_seconds firstSeen;
};

// The lines new since the list before, and how many of its lines are no
// longer listed. The timeline puts every new line in `added`; the repeat
// folder (repeat_folder.hpp) moves those whose message came back into
// `repeated`, in the order of their first line.
struct KernelChange {
    std::vector<std::string> added;
    std::size_t gone = 0;
    bool acrossRestart = false;
    std::vector<RepeatedMessage> repeated = {};
};

// What could not be told or used.
struct Note {
    std::string text;
};

using EntryPayload = std::variant<Restart, UsbBaseline, UsbChange, UsbProbeFailed, KernelBaseline,
                                  KernelChange, Note>;

struct Entry {
    std::string stamp;  // the record's time as written
    std::chrono::sys_seconds time;
    EntryPayload what;
    // How far the record's time lies before the latest time the device's log
    // had already shown: the device's clock went back (a board without a
    // real-time clock that starts on a saved time). Zero otherwise. Said,
    // never used to move the entry: an entry is placed, in a window and
    // among a fleet's, by its own time, so a clock that once jumped ahead
    // (a year 2099 from a bad real-time clock) costs the entries after it
    // nothing.
    std::chrono::seconds clockWentBack{0};
};

}  // namespace history
