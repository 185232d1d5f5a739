#pragma once
// The command line of tallowfen-history:
//   tallowfen-history [--summary] [--json] [--since TIME] [--until TIME] [DIRECTORY]
//   tallowfen-history --fleet DIRECTORY [--device NAME]... [--summary] [--json] [--since TIME]
//                     [--until TIME]
// TIME is an RFC 3339 date-time with its zone ("2024-03-05T14:00:00+01:00",
// "2024-03-05T13:00:00Z"); "--since=TIME" works too, and "--" ends the options.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/model/time_filter.hpp"
#include "platform/error.hpp"

namespace history {

struct Options {
    std::string directory;             // one device's log directory, or the fleet's root
    bool fleet = false;                // `directory` holds one directory per device
    std::vector<std::string> devices;  // --device: the fleet's devices to read; empty: all
    bool json = false;
    bool summary = false;  // one row per device instead of the timeline
    bool help = false;
    TimeFilter filter;
};

// `args` without the program's name; `defaultDirectory` when none is given.
platform::Result<Options> parseOptions(std::span<const std::string_view> args,
                                       std::string defaultDirectory);

std::string_view usageText();

}  // namespace history
