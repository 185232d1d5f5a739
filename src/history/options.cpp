#include "history/options.hpp"

#include <optional>

namespace history {

std::string_view usageText() {
    return "usage: tallowfen-history [--json] [--since TIME] [--until TIME] [DIRECTORY]\n"
           "Lists what changed in the USB tree and the kernel's warnings, and when,\n"
           "from the log of tallowfen in DIRECTORY (default /var/log/brenmoor/tallowfen).\n"
           "TIME is an RFC 3339 date-time with its zone, e.g. 2024-03-05T14:00:00+01:00.\n";
}

platform::Result<Options> parseOptions(std::span<const std::string_view> args,
                                       std::string defaultDirectory) {
    Options options;
    std::optional<std::string> directory;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || !arg.starts_with("-") || arg == "-") {
            if (directory) {
                return platform::unexpected(platform::Error{
                    "more than one directory given: " + *directory + " and " + std::string(arg)});
            }
            directory = std::string(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg.starts_with("--since") || arg.starts_with("--until")) {
            const std::string_view name = arg.substr(0, 7);
            std::string_view value;
            if (arg.size() > 7 && arg[7] == '=') {
                value = arg.substr(8);
            } else if (arg.size() == 7 && i + 1 < args.size()) {
                value = args[++i];
            } else if (arg.size() == 7) {
                return platform::unexpected(platform::Error{std::string(name) + " needs a time"});
            } else {
                return platform::unexpected(platform::Error{"unknown option " + std::string(arg)});
            }
            const auto time = parseRfc3339(value);
            if (!time) {
                return platform::unexpected(platform::Error{
                    std::string(name) + ": not an RFC 3339 date-time: \"" + std::string(value) +
                    "\" (e.g. 2024-03-05T14:00:00+01:00 or "
                    "2024-03-05T13:00:00Z)"});
            }
            (name == "--since" ? options.filter.since : options.filter.until) = *time;
        } else {
            return platform::unexpected(platform::Error{"unknown option " + std::string(arg)});
        }
    }
    if (options.filter.since && options.filter.until &&
        *options.filter.since > *options.filter.until) {
        return platform::unexpected(platform::Error{"--since is later than --until"});
    }
    options.directory = directory ? std::move(*directory) : std::move(defaultDirectory);
    return options;
}

}  // namespace history
