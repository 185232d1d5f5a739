#include "history/options.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "history/model/usb_selection.hpp"

#include "tallowfen/version.hpp"

namespace history {

std::string_view usageText() {
    return "usage: tallowfen-history [--summary | --warnings] [--json] [--utc] [--since TIME]\n"
           "                         [--until TIME] [DIRECTORY]\n"
           "       tallowfen-history --fleet DIRECTORY [--device NAME]...\n"
           "                         [--summary | --warnings] [--json] [--utc] [--since TIME]\n"
           "                         [--until TIME]\n"
           "       tallowfen-history [--fleet] DIRECTORY --attached [--class CLASS]...\n"
           "                         [--driver DRIVER]... [--json] [--utc] [--until TIME]\n"
           "       tallowfen-history [--fleet] DIRECTORY --check [-g PATTERN]\n"
           "                         [--since TIME] [--until TIME] [--warning-WHAT RANGE]\n"
           "                         [--critical-WHAT RANGE]\n"
           "       tallowfen-history [--fleet] DIRECTORY --prometheus [-g PATTERN]\n"
           "                         [--since TIME] [--until TIME]\n"
           "       tallowfen-history --version\n"
           "Lists what changed in the USB tree and the kernel's warnings, and when,\n"
           "from the log of tallowfen in DIRECTORY (default /var/log/brenmoor/tallowfen);\n"
           "with --fleet, of every device directory in DIRECTORY (a collector's), one\n"
           "timeline naming each entry's device; --device picks devices by name.\n"
           "--summary: one row per device instead (last record, start and time heard,\n"
           "USB devices, and what changed within --since/--until).\n"
           "--warnings lists each kernel message once instead: first and last seen,\n"
           "how often it was new, and (--fleet) on which devices.\n"
           "--attached lists each device's USB devices as of its last USB tree (or\n"
           "--until); --class and --driver (comma lists) keep those with a matching\n"
           "interface. --check prints one status line for a monitoring system (exit\n"
           "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN); WHAT is silent, probe-failing or\n"
           "kernel, RANGE e.g. 0, 5:, ~:10, @1:3. --prometheus writes metrics for a\n"
           "node exporter's textfile collector. Both count within --since/--until,\n"
           "by default the hour up to --until or now; -g PATTERN counts only the kernel\n"
           "messages it matches (an extended regular expression, case-blind when all\n"
           "lower case).\n"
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

struct View {
    std::string_view name;
    Mode mode;
};
constexpr std::array<View, 5> views = {{{"--summary", Mode::summary},
                                        {"--warnings", Mode::warnings},
                                        {"--attached", Mode::attached},
                                        {"--check", Mode::check},
                                        {"--prometheus", Mode::prometheus}}};

const View* viewNamed(std::string_view arg) {
    const auto* found = std::find_if(views.begin(), views.end(),
                                     [arg](const View& view) { return view.name == arg; });
    return found == views.end() ? nullptr : found;
}

// `arg` is option `name`, alone or with "=value".
bool isOption(std::string_view arg, std::string_view name) {
    return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

struct Threshold {
    std::string_view name;
    std::optional<ThresholdRange>* into;
};

std::optional<Threshold> thresholdNamed(std::string_view arg, Options& options) {
    for (const Threshold threshold :
         {Threshold{"--warning-silent", &options.silent.warning},
          Threshold{"--critical-silent", &options.silent.critical},
          Threshold{"--warning-probe-failing", &options.probeFailing.warning},
          Threshold{"--critical-probe-failing", &options.probeFailing.critical},
          Threshold{"--warning-kernel", &options.kernel.warning},
          Threshold{"--critical-kernel", &options.kernel.critical}}) {
        if (isOption(arg, threshold.name)) {
            return threshold;
        }
    }
    return std::nullopt;
}

// The options that only some views take, against the view asked for
// (`view` its option, empty for the timeline); and --check's defaults: a
// silent device, or one whose USB probe failed, is worth a warning, and so
// is a kernel message that matches the pattern asked for.
platform::Result<> checkView(Options& options, std::string_view view,
                             const std::vector<std::string_view>& thresholds, bool since) {
    const auto refuse = [&](std::string_view what) {
        return platform::unexpected(
            platform::Error{std::string(what) + " does not go with " + std::string(view)});
    };
    const Mode mode = options.mode;
    if (!thresholds.empty() && mode != Mode::check) {
        return platform::unexpected(
            platform::Error{std::string(thresholds.front()) + " is a threshold of --check"});
    }
    if (mode == Mode::check || mode == Mode::prometheus) {
        if (options.json) {
            return refuse("--json");
        }
        if (!options.usbClasses.empty() || !options.usbDrivers.empty()) {
            return refuse(options.usbClasses.empty() ? "--driver" : "--class");
        }
    }
    if (mode == Mode::attached) {
        if (since) {
            return refuse("--since (what is attached is as of one time: --until)");
        }
        if (options.grep) {
            return refuse("-g/--grep");
        }
    }
    if (mode == Mode::check) {
        const ThresholdRange none = *ThresholdRange::parse("0");
        if (!options.silent.warning) {
            options.silent.warning = none;
        }
        if (!options.probeFailing.warning) {
            options.probeFailing.warning = none;
        }
        if (!options.kernel.warning && options.grep) {
            options.kernel.warning = none;
        }
    }
    return {};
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
    std::optional<View> view;
    std::vector<std::string_view> given;  // the thresholds given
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
        } else if (const auto* named = viewNamed(arg)) {
            if (view && view->mode != named->mode) {
                // Named in the order of Mode, whichever came first.
                const bool inOrder = view->mode < named->mode;
                return platform::unexpected(
                    platform::Error{std::string(inOrder ? view->name : named->name) + " and " +
                                    std::string(inOrder ? named->name : view->name) +
                                    " are two views: give one of them"});
            }
            view = *named;
        } else if (isOption(arg, "--class") || isOption(arg, "--driver")) {
            const bool isClass = isOption(arg, "--class");
            auto value = optionValue(args, i, isClass ? "--class" : "--driver");
            if (!value) {
                return value.failure();
            }
            addListValue(*value, isClass ? options.usbClasses : options.usbDrivers);
        } else if (isOption(arg, "--grep") || arg.starts_with("-g")) {
            if (options.grep) {
                return platform::unexpected(platform::Error{"-g/--grep given twice"});
            }
            platform::Result<std::string> value = std::string(arg.substr(2));
            if (!arg.starts_with("-g") || arg == "-g") {
                value = optionValue(args, i, arg.starts_with("-g") ? "-g" : "--grep");
            }
            if (!value) {
                return value.failure();
            }
            auto pattern = MessagePattern::compile(std::move(*value));
            if (!pattern) {
                return platform::unexpected(platform::Error{"-g/--grep: " + pattern.error().text});
            }
            options.grep = std::move(*pattern);
        } else if (const auto threshold = thresholdNamed(arg, options)) {
            auto value = optionValue(args, i, threshold->name);
            if (!value) {
                return value.failure();
            }
            auto range = ThresholdRange::parse(*value);
            if (!range) {
                return platform::unexpected(
                    platform::Error{std::string(threshold->name) + ": " + range.error().text});
            }
            given.push_back(threshold->name);
            *threshold->into = std::move(*range);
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
    options.mode = help ? Mode::help : version ? Mode::version : view ? view->mode : Mode::timeline;
    if (auto checked = checkView(options, view ? view->name : "", given, since.has_value());
        !checked) {
        return checked.failure();
    }
    if ((options.mode == Mode::check || options.mode == Mode::prometheus) &&
        !options.filter.since) {
        options.filter.since = options.filter.until.value_or(local.now) - monitoringWindow;
    }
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
