#pragma once
// The command line of tallowfen-history:
//   tallowfen-history [--json] [--since TIME] [--until TIME] [DIRECTORY]
// TIME is an RFC 3339 date-time with its zone ("2024-03-05T14:00:00+01:00",
// "2024-03-05T13:00:00Z"); "--since=TIME" works too, and "--" ends the options.

#include <span>
#include <string>
#include <string_view>

#include "history/time_filter.hpp"
#include "platform/error.hpp"

namespace history {

struct Options {
    std::string directory;
    bool json = false;
    bool help = false;
    TimeFilter filter;
};

// `args` without the program's name; `defaultDirectory` when none is given.
platform::Result<Options> parseOptions(std::span<const std::string_view> args,
                                       std::string defaultDirectory);

std::string_view usageText();

}  // namespace history
