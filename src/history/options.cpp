#include "history/options.hpp"

#include <optional>
#include <tuple>

#include "tallowfen/version.hpp"

namespace history {

std::string_view usageText() {
    return "usage: tallowfen-history [--summary | --warnings] [--json] [--utc] [--since TIME]\n"
           "                         [--until TIME] [DIRECTORY]\n"
           "       tallowfen-history --fleet DIRECTORY [--device NAME]...\n"
           "                         [--summary | --warnings] [--json] [--utc] [--since TIME]\n"
           "                         [--until TIME]\n"
           "       tallowfen-history --version\n"
           "Lists what changed in the USB tree and the kernel's warnings, and when,\n"
           "from the log of tallowfen in DIRECTORY (default /var/log/brenmoor/tallowfen);\n"
           "with --fleet, of every device directory in DIRECTORY (a collector's), one\n"
           "timeline naming each entry's device; --device picks devices by name.\n"
           "--summary: one row per device instead (last record, start and time heard,\n"
           "USB devices, and what changed within --since/--until).\n"
           "--warnings lists each kernel message once instead: first and last seen,\n"
           "how often it was new, and (--fleet) on which devices.\n"
           "TIME: 2024-03-05T14:00:00+01:00, 2024-03-05 14:00, 2024-03-05, today,\n"
           "yesterday, now, -2h, -30min, -7d, @1709647200, \"2024-03-05 13:00 UTC\";\n"
           "without a zone it is local time, or UTC with --utc. Every time the text\n"
           "shows is in local time, or in UTC with --utc.\n";
}

std::string versionText() {
    return "tallowfen-history " + std::string(tallowfen::version) + "\n";
}

namespace {

// The value of option `name` at args[i]: after "=" in the same argument, or
// the next argument (then i moves on to it). An empty value is none.
platform::Result<std::string> optionValue(std::span<const std::string_view> args, std::size_t& i,
                                          std::string_view name) {
    const std::string_view arg = args[i];
    std::string_view value;
    if (arg.size() > name.size()) {
        value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
        value = args[++i];
    }
    if (value.empty()) {
        return platform::unexpected(platform::Error{std::string(name) + " needs a value"});
    }
    return std::string(value);
}

}  // namespace

platform::Result<Options> parseOptions(std::span<const std::string_view> args,
                                       std::string defaultDirectory, const TimeContext& local) {
    Options options;
    std::optional<std::string> directory;
    // Read once all options are known: --utc, given later, decides the zone.
    std::optional<std::string_view> since;
    std::optional<std::string_view> until;
    // The view asked for; --help and --version go before any view.
    std::optional<Mode> view;
    bool help = false;
    bool version = false;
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
        } else if (arg == "--summary" || arg == "--warnings") {
            const Mode mode = arg == "--summary" ? Mode::summary : Mode::warnings;
            if (view && *view != mode) {
                return platform::unexpected(
                    platform::Error{"--summary and --warnings are two views: give one of them"});
            }
            view = mode;
        } else if (arg == "--utc") {
            options.utc = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--fleet" || arg.starts_with("--fleet=")) {
            if (options.fleet) {
                return platform::unexpected(platform::Error{"--fleet given twice"});
            }
            auto value = optionValue(args, i, "--fleet");
            if (!value) {
                return value.failure();
            }
            if (directory) {
                return platform::unexpected(platform::Error{
                    "more than one directory given: " + *directory + " and " + *value});
            }
            options.fleet = true;
            directory = std::move(*value);
        } else if (arg == "--device" || arg.starts_with("--device=")) {
            auto value = optionValue(args, i, "--device");
            if (!value) {
                return value.failure();
            }
            options.devices.push_back(std::move(*value));
        } else if (arg == "--help" || arg == "-h") {
            help = true;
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
            (name == "--since" ? since : until) = value;
        } else {
            return platform::unexpected(platform::Error{"unknown option " + std::string(arg)});
        }
    }
    const TimeContext context{local.now, options.utc ? utcZone() : local.zone};
    for (const auto& [name, text, into] : {std::tuple{"--since", since, &options.filter.since},
                                           std::tuple{"--until", until, &options.filter.until}}) {
        if (!text) {
            continue;
        }
        const auto time = parseTimeForm(*text, context);
        if (!time) {
            return platform::unexpected(
                platform::Error{std::string(name) + ": not a time: \"" + std::string(*text) +
                                "\" (e.g. 2024-03-05T14:00:00+01:00, 2024-03-05 14:00, 2024-03-05, "
                                "yesterday or -2h)"});
        }
        *into = *time;
    }
    options.mode = help ? Mode::help : version ? Mode::version : view.value_or(Mode::timeline);
    if (options.filter.since && options.filter.until &&
        *options.filter.since > *options.filter.until) {
        return platform::unexpected(platform::Error{"--since is later than --until"});
    }
    if (!options.devices.empty() && !options.fleet) {
        return platform::unexpected(platform::Error{"--device picks devices of a --fleet"});
    }
    options.directory = directory ? std::move(*directory) : std::move(defaultDirectory);
    return options;
}

}  // namespace history
