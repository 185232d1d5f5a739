#pragma once
// The command line of tallowfen-history:
//   tallowfen-history [--summary | --warnings] [--json] [--utc] [--since TIME] [--until TIME]
//                     [FILTER...] [-n N] [-r] [-f] [DIRECTORY]
//   tallowfen-history --fleet DIRECTORY [--device NAME]... (the same options)
//   tallowfen-history [--fleet] DIRECTORY --attached [--class CLASS]... [--driver DRIVER]...
//                     [--json] [--utc] [--until TIME]
//   tallowfen-history [--fleet] DIRECTORY --check [-g PATTERN] [--since TIME] [--until TIME]
//                     [--warning-silent RANGE] [--critical-silent RANGE]
//                     [--warning-probe-failing RANGE] [--critical-probe-failing RANGE]
//                     [--warning-kernel RANGE] [--critical-kernel RANGE]
//   tallowfen-history [--fleet] DIRECTORY --prometheus [-g PATTERN] [--since TIME]
//                     [--until TIME]
//   tallowfen-history --version
// FILTER: --kind KIND[,KIND...], --class CLASS[,...], --driver DRIVER[,...],
// -g/--grep PATTERN, --case-sensitive[=yes|no]; each list option may be
// given several times. TIME is any form of time_forms.hpp, read in the local
// time of the machine, or in UTC under --utc; "--since=TIME" works too, and
// "--" ends the options. Short options may be grouped ("-rn5", "-fg usb").
// Which view takes which option is checked here, once, with a message that
// says why a combination means nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/model/entry_filter.hpp"
#include "history/model/message_pattern.hpp"
#include "history/model/threshold_range.hpp"
#include "history/model/time_filter.hpp"
#include "history/model/time_forms.hpp"
#include "platform/error.hpp"

namespace history {

// What the tool is asked to do: one view of the devices, or to say how it is
// used or which version it is.
enum class Mode {
    timeline,    // what changed, entry by entry
    summary,     // one row per device
    warnings,    // the kernel's warnings as a table
    attached,    // the USB devices attached now
    check,       // one status for a monitoring system
    prometheus,  // metrics for a monitoring system
    help,
    version,
};

// A --check threshold of each level, where one is set (threshold_range.hpp).
struct CheckThresholds {
    std::optional<ThresholdRange> warning;
    std::optional<ThresholdRange> critical;
};

// How far back --check and --prometheus look without --since: from --until,
// or from now.
inline constexpr std::chrono::hours monitoringWindow{1};

struct Options {
    Mode mode = Mode::timeline;
    std::string directory;             // one device's log directory, or the fleet's root
    bool fleet = false;                // `directory` holds one directory per device
    std::vector<std::string> devices;  // --device: the fleet's devices to read; empty: all
    bool json = false;
    bool utc = false;  // times without a zone, and the text's times, in UTC
    TimeFilter filter;
    // --class and --driver, each given any number of times or as a comma list
    // (usb_selection.hpp).
    std::vector<std::string> usbClasses;
    std::vector<std::string> usbDrivers;
    // --kind, or, without it, the kinds the filters speak of (usb for
    // --class/--driver, kernel for --grep), or every kind.
    KindSet kinds = KindSet::all();
    std::optional<MessagePattern> grep;  // -g/--grep: the kernel messages shown or counted
    // -n/--lines: of what would be shown, the last `count` entries, or with
    // `fromStart` ("+N") the first; unset: all of them.
    struct Lines {
        std::uint64_t count = 10;
        bool fromStart = false;
    };
    std::optional<Lines> lines;
    bool reverse = false;  // -r: newest first
    bool follow = false;   // -f: go on showing new entries as their records arrive
    // --check: of the devices silent, those whose USB probe failed within
    // the window, those with new kernel messages (matching -g) within it.
    CheckThresholds silent;
    CheckThresholds probeFailing;
    CheckThresholds kernel;
};

// The filter of entries the options ask for.
EntryFilter entryFilterOf(const Options& options);

// `args` without the program's name; `defaultDirectory` when none is given;
// `local` the clock and the machine's zone, for the times without a zone.
platform::Result<Options> parseOptions(std::span<const std::string_view> args,
                                       std::string defaultDirectory, const TimeContext& local);

std::string_view usageText();

// "tallowfen-history <version>\n".
std::string versionText();

}  // namespace history
