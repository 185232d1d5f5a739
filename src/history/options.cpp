/*
 * Turns the command-line arguments into one Options value, or into the text of the first error
 * found. parseOptions goes over the arguments once and keeps in local variables what a later
 * option can still change the meaning of: the two times, the pattern, the kinds and the view.
 * After the loop it resolves these, and checkView then refuses options that do not fit the view
 * and fills in the default thresholds, so it needs the mode, pattern and line count already set.
 * Defaults for the time window and the directory come last. entryFilterOf makes the entry filter
 * from the finished options.
 */
#include "history/options.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "history/model/usb_selection.hpp"

#include "tallowfen/version.hpp"

namespace history {

// The defaults named in this text are written by hand. The directory really comes from the caller
// of parseOptions and the 10 of a bare -n from a default Options::Lines, so a change to either has
// to be repeated here.
std::string_view usageText() {
    return "usage: tallowfen-history [--summary | --warnings] [--json] [--utc] [--since TIME]\n"
           "                         [--until TIME] [FILTER...] [-n N] [-r] [-f] [DIRECTORY]\n"
           "       tallowfen-history --fleet DIRECTORY [--device NAME]... (the same options)\n"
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
           "FILTER: --kind usb,kernel,restart,failure,note; --class CLASS and\n"
           "--driver DRIVER (USB devices, e.g. \"Mass Storage\", usb-storage);\n"
           "-g/--grep PATTERN (kernel messages; --case-sensitive[=yes|no]).\n"
           "-n/--lines N: the last N entries (-n alone: 10; +N: the first N; all);\n"
           "-r/--reverse: newest first; -f/--follow: then new entries as they come.\n"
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

// The result converts to a failure of Result<> as well as of Result<Options>, which lets the
// lambdas in parseOptions and parseOptions itself share it.
platform::Unexpected<platform::Error> bad(std::string text) {
    return platform::unexpected(platform::Error{std::move(text)});
}

// The value of option `name` at args[i]: after "=" in the same argument, or
// the next argument (then i moves on to it). An empty value is none.
platform::Result<std::string> optionValue(std::span<const std::string_view> args, std::size_t& i,
                                          std::string_view name) {
    const std::string_view arg = args[i];
    std::string_view value;
    // The caller has already matched `name`, so a longer argument has "=" right after it and that
    // character is skipped unread: "--kind=usb" with the six characters of "--kind" gives
    // substr(7), "usb". For "--kind=" the same call gives an empty text, which is refused below.
    if (arg.size() > name.size()) {
        value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
        // The next argument is taken as it stands, even when it begins with a dash. Moving `i`
        // here is what keeps the main loop from reading the value again as a directory or an
        // option.
        value = args[++i];
    }
    if (value.empty()) {
        return platform::unexpected(platform::Error{std::string(name) + " needs a value"});
    }
    return std::string(value);
}

// An option that asks for a view, with its mode. The names are string literals, so a copy of a
// View stays valid without the arguments.
struct View {
    std::string_view name;
    Mode mode;
};
// A view added here is accepted by the parser at once, and checkView then holds it to the rules of
// every mode that is not the timeline, so those have to be looked at together.
constexpr std::array<View, 5> views = {{{"--summary", Mode::summary},
                                        {"--warnings", Mode::warnings},
                                        {"--attached", Mode::attached},
                                        {"--check", Mode::check},
                                        {"--prometheus", Mode::prometheus}}};

// Matches the whole argument, so "--check=1" is no view and ends as an unknown option. The pointer
// goes into the constant table and stays valid.
const View* viewNamed(std::string_view arg) {
    const auto* found = std::find_if(views.begin(), views.end(),
                                     [arg](const View& view) { return view.name == arg; });
    return found == views.end() ? nullptr : found;
}

// `arg` is option `name`, alone or with "=value".
bool isOption(std::string_view arg, std::string_view name) {
    // The character after the name decides: "--classes" starts with "--class" but has an "e" at
    // index 7, so it is not that option. The size is compared first, so the index is never past
    // the end.
    return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

// "N", "+N" or "all" (unset: every entry); nothing when it is none of them.
std::optional<std::optional<Options::Lines>> parseLines(std::string_view text) {
    // The two levels of optional answer two questions: the outer one is empty when the text is no
    // count, the inner one when it is "all". A caller that tests the result as a bool therefore
    // accepts "all" as well.
    if (text == "all") {
        return std::optional<Options::Lines>{};
    }
    Options::Lines lines;
    lines.fromStart = text.starts_with('+');
    if (lines.fromStart) {
        text.remove_prefix(1);
    }
    // Eighteen digits give at most 10^18 - 1, which fits in 64 bits, so the sum below cannot
    // overflow. The test for empty text catches a lone "+", and the digit test refuses "-5" and
    // "++5".
    if (text.empty() || text.size() > 18 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // A fresh Lines already holds the count that a bare -n stands for. Without this reset the
    // digits would be appended to it: with 10 there, "5" would come out as 105.
    lines.count = 0;
    for (const char c : text) {
        lines.count = lines.count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return std::optional<Options::Lines>{lines};
}

// Only these exact lower-case spellings count. Anything else, an empty text included, gives
// nothing, so the caller can tell a wrong word from a "no".
std::optional<bool> parseYesNo(std::string_view text) {
    for (const std::string_view yes : {"yes", "y", "true", "t", "on", "1"}) {
        if (text == yes) {
            return true;
        }
    }
    for (const std::string_view no : {"no", "n", "false", "f", "off", "0"}) {
        if (text == no) {
            return false;
        }
    }
    return std::nullopt;
}

// Used in error messages only; parseEntryKind decides what is accepted, so the two have to name
// the same kinds.
constexpr std::string_view kindNames = "usb, kernel, restart, failure, note";

// A threshold option and the field its range goes to. `into` points into the Options handed to
// thresholdNamed, so it must be used while that object is still in place.
struct Threshold {
    std::string_view name;
    std::optional<ThresholdRange>* into;
};

// Finds the field for a threshold option, with its value attached or not. The table is built for
// each call because its pointers depend on `options`; nothing is written here, the caller stores
// the parsed range through `into`.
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
//
// Of the timeline's filters and its order: the timeline takes every one;
// --warnings (kernel messages, a row each) -g, -n and -r; --summary (a row
// counts every kind of entry of its device) none; --attached its --class and
// --driver; --check and --prometheus their -g. -f goes on with the timeline
// alone, and never ends.
platform::Result<> checkView(Options& options, std::string_view view,
                             const std::vector<std::string_view>& thresholds, bool since,
                             bool kindGiven, bool until) {
    // Puts the name of the view at the end of the message. It is called only in modes that a view
    // option sets, so `view` is not empty there.
    const auto refuse = [&](std::string_view what) {
        return platform::unexpected(
            platform::Error{std::string(what) + " does not go with " + std::string(view)});
    };
    const Mode mode = options.mode;
    // Only the first threshold given is named, and a default set further down cannot trigger this,
    // as `thresholds` holds just those from the command line.
    if (!thresholds.empty() && mode != Mode::check) {
        return platform::unexpected(
            platform::Error{std::string(thresholds.front()) + " is a threshold of --check"});
    }
    const bool usbAsked = !options.usbClasses.empty() || !options.usbDrivers.empty();
    if (mode != Mode::timeline && mode != Mode::help && mode != Mode::version) {
        const bool rows = mode == Mode::warnings;
        // The rows are tried in order and the first that applies is reported, so "--summary -n 5
        // -r" complains of -n alone. Each condition already includes the modes it holds for;
        // --help and --version skip the whole table, so they can stand beside these options.
        for (const auto& [given, name, why] :
             {std::tuple{kindGiven, "--kind", "(it picks the timeline's entries)"},
              std::tuple{mode != Mode::attached && usbAsked,
                         options.usbClasses.empty() ? "--driver" : "--class",
                         "(it picks USB devices: of the timeline and --attached)"},
              std::tuple{mode == Mode::summary && options.grep.has_value(), "-g/--grep",
                         "(a row counts every kind of entry: --warnings -g lists the messages)"},
              std::tuple{!rows && options.lines.has_value(), "-n/--lines",
                         "(of the timeline's entries and --warnings' rows)"},
              std::tuple{!rows && options.reverse, "-r/--reverse",
                         "(of the timeline's entries and --warnings' rows)"},
              std::tuple{options.follow, "-f/--follow", "(it follows the timeline)"}}) {
            if (given) {
                return refuse(std::string(name) + " " + why);
            }
        }
    }
    // Every view has refused -f by now, so what is left is the timeline, or --help and --version.
    // The three tests below refuse options that contradict waiting at the end of the list for new
    // entries; -n with a count from the end passes.
    if (options.follow) {
        if (options.reverse) {
            return platform::unexpected(platform::Error{
                "-f and -r: following shows the newest entries last; give one of them"});
        }
        if (options.lines && options.lines->fromStart) {
            return platform::unexpected(
                platform::Error{"-f with -n +N: following starts from the last entries (-n N)"});
        }
        if (until) {
            return platform::unexpected(platform::Error{"-f with --until: following has no end"});
        }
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
        // The parse of this literal cannot fail, so its result is used unchecked. In the range
        // notation of monitoring plugins "0" accepts zero alone, so a single silent device is
        // enough for a warning.
        const ThresholdRange none = *ThresholdRange::parse("0");
        // Each default fills only an empty field, so a range from the command line stands. The
        // critical thresholds get no default: unless given, they stay unset.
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

// Takes the kinds as parseOptions left them, already narrowed to what --class, --driver and -g
// select. The time bounds are not copied here; they stay in `options.filter`.
EntryFilter entryFilterOf(const Options& options) {
    EntryFilter filter;
    filter.kinds = options.kinds;
    filter.usb = UsbSelection{options.usbClasses, options.usbDrivers};
    filter.pattern = options.grep;
    return filter;
}

// The views kept during parsing point into `args`, which must stay valid until the call returns;
// what goes into the result is copied or converted. `local` gives the current time and the zone
// used without --utc.
platform::Result<Options> parseOptions(std::span<const std::string_view> args,
                                       std::string defaultDirectory, const TimeContext& local) {
    Options options;
    // Filled by a bare argument or by --fleet, whichever comes; a second one from either is
    // refused.
    std::optional<std::string> directory;
    // Read once all options are known: --utc, given later, decides the zone.
    std::optional<std::string_view> since;
    std::optional<std::string_view> until;
    // The view asked for; --help and --version go before any view.
    std::optional<View> view;
    std::vector<std::string_view> given;  // the thresholds given
    // The pattern is compiled once --case-sensitive is known.
    std::optional<std::string> grep;
    std::optional<bool> caseSensitive;
    std::optional<KindSet> kinds;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    // -n/--lines: the count in the same argument, else the next argument
    // when it is one (so that "-n 5" reads as it does elsewhere), else 10.
    const auto takeLines = [&](std::string_view attached, std::size_t& i,
                               std::string_view name) -> platform::Result<> {
        // Looks ahead before taking the next argument: in "-n logs" the word is no count, so it
        // stays for the main loop as the directory and -n gets its default. In "-n 20" the 20 is
        // always the count, so a directory of that name has to be written "./20" or put after
        // "--".
        std::string_view text = attached;
        if (text.empty() && i + 1 < args.size() && parseLines(args[i + 1])) {
            text = args[++i];
        }
        if (text.empty()) {
            options.lines = Options::Lines{};
            return {};
        }
        const auto lines = parseLines(text);
        if (!lines) {
            return bad(std::string(name) + ": not a number of entries: \"" + std::string(text) +
                       "\" (e.g. 20, +20 for the first 20, or all)");
        }
        // For "all" this clears the field, which is the same as never giving -n: "-n 5 -n all"
        // lists everything, and checkView does not refuse "-n all" in a view without -n. Of
        // several counts the last one stands.
        options.lines = *lines;
        return {};
    };
    const auto takeGrep = [&](std::string value) -> platform::Result<> {
        // There is room for one pattern only, so a second is an error, whereas values of --class,
        // --driver and --kind add up.
        if (grep) {
            return bad("-g/--grep given twice");
        }
        grep = std::move(value);
        return {};
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" is taken as a directory name, and after "--" so is everything, which is how a
        // directory whose name begins with a dash can be given.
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
            // The same view given twice is accepted; only two different ones are an error.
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
            const std::string_view name = isClass ? "--class" : "--driver";
            auto value = optionValue(args, i, name);
            if (!value) {
                return value.failure();
            }
            auto& into = isClass ? options.usbClasses : options.usbDrivers;
            // A value that is not empty can still hold no name. The list then has not grown, and
            // that is how it is noticed, since earlier uses of the option may have filled it
            // already.
            const std::size_t before = into.size();
            addListValue(*value, into);
            if (into.size() == before) {
                return bad(std::string(name) + " needs a name");
            }
        } else if (isOption(arg, "--kind")) {
            auto value = optionValue(args, i, "--kind");
            if (!value) {
                return value.failure();
            }
            std::vector<std::string> names;
            addListValue(*value, names);
            if (names.empty()) {
                return bad("--kind needs a kind: " + std::string(kindNames));
            }
            for (const std::string& name : names) {
                const auto kind = parseEntryKind(name);
                if (!kind) {
                    return bad("--kind: no kind \"" + name +
                               "\" (kinds: " + std::string(kindNames) + ")");
                }
                // The first --kind starts from the empty set and later ones add to it, so "--kind
                // usb --kind kernel" equals "--kind usb,kernel". While it is unset, the kinds
                // follow from the other filters after the loop.
                kinds = kinds.value_or(KindSet::none());
                kinds->add(*kind);
            }
        } else if (isOption(arg, "--grep")) {
            auto value = optionValue(args, i, "--grep");
            if (!value) {
                return value.failure();
            }
            if (auto taken = takeGrep(std::move(*value)); !taken) {
                return taken.failure();
            }
        } else if (isOption(arg, "--case-sensitive")) {
            // The name is 16 characters long, so "=" is at index 16 and the word starts at 17. A
            // word in the next argument is not looked at: in "--case-sensitive no" the "no"
            // becomes the directory. An empty word after "=" is refused by parseYesNo.
            caseSensitive = true;
            if (arg.size() > 16) {
                caseSensitive = parseYesNo(arg.substr(17));
                if (!caseSensitive) {
                    return bad("--case-sensitive: yes or no, not \"" + std::string(arg.substr(17)) +
                               "\"");
                }
            }
        } else if (isOption(arg, "--lines")) {
            // Has to be caught before takeLines, which takes an empty text for a bare --lines and
            // would look at the next argument or use the default.
            if (arg == "--lines=") {
                return bad("--lines needs a number");
            }
            if (auto taken = takeLines(arg.size() > 7 ? arg.substr(8) : "", i, "--lines"); !taken) {
                return taken.failure();
            }
        } else if (arg == "--reverse") {
            options.reverse = true;
        } else if (arg == "--follow") {
            // thresholdNamed gives the target field along with the name, so one branch serves all
            // six options.
            options.follow = true;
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
            // Remembered for checkView, which could not tell from the ranges alone which option
            // was typed.
            given.push_back(threshold->name);
            *threshold->into = std::move(*range);
        } else if (arg == "--utc") {
            options.utc = true;
        } else if (arg == "--version") {
            // Like --help, this only sets a flag and the loop goes on, so a wrong option later on
            // the line is still reported.
            version = true;
        } else if (arg == "--fleet" || arg.starts_with("--fleet=")) {
            if (options.fleet) {
                return platform::unexpected(platform::Error{"--fleet given twice"});
            }
            // --fleet brings its own directory, and the argument after it is taken for that
            // whatever it looks like. Options for the view therefore go before --fleet or after
            // the directory.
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
            // Whether --fleet was given is checked after the loop, so --device may come before it.
            options.devices.push_back(std::move(*value));
        } else if (arg == "--help") {
            help = true;
        } else if (arg.starts_with("--since") || arg.starts_with("--until")) {
            // Both names are seven characters long, so one branch handles the two. An argument
            // such as "--sincere" also gets in here and is turned away in the last case, because
            // its eighth character is not "=".
            const std::string_view name = arg.substr(0, 7);
            std::string_view value;
            if (arg.size() > 7 && arg[7] == '=') {
                value = arg.substr(8);
            } else if (arg.size() == 7 && i + 1 < args.size()) {
                // Taken without a look at its first character, since relative times such as "-2h"
                // begin with a dash.
                value = args[++i];
            } else if (arg.size() == 7) {
                return platform::unexpected(platform::Error{std::string(name) + " needs a time"});
            } else {
                return platform::unexpected(platform::Error{"unknown option " + std::string(arg)});
            }
            (name == "--since" ? since : until) = value;
        } else if (!arg.starts_with("--")) {
            // Short options, one or several in one argument: -r, -f, -h, and
            // -n and -g with their values after them or in the next argument.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const char letter = arg[k];
                // What follows the letter in the same argument. In "-rn5" the loop sets -r first,
                // then reaches "n" with "5" as the rest. At the last letter the rest is empty.
                const std::string_view rest = arg.substr(k + 1);
                if (letter == 'r') {
                    options.reverse = true;
                } else if (letter == 'f') {
                    options.follow = true;
                } else if (letter == 'h') {
                    help = true;
                } else if (letter == 'n') {
                    if (auto taken = takeLines(rest, i, "-n"); !taken) {
                        return taken.failure();
                    }
                    // The rest of the argument was the count, so the letters end here; going on,
                    // "-n5" would fail on an unknown option "5". For the same reason "-nr" is an
                    // error, not -n with -r.
                    break;
                } else if (letter == 'g') {
                    // The whole rest is the pattern, so "-gr" searches for "r" and a flag has to
                    // stand before the g, as in "-rg".
                    std::string_view value = rest;
                    if (value.empty() && i + 1 < args.size()) {
                        value = args[++i];
                    }
                    if (value.empty()) {
                        return bad("-g needs a value");
                    }
                    if (auto taken = takeGrep(std::string(value)); !taken) {
                        return taken.failure();
                    }
                    break;
                } else {
                    // The full argument is added only when it has more than one letter: "-rx"
                    // gives "unknown option -x (in -rx)".
                    return bad("unknown option -" + std::string(1, letter) +
                               (arg.size() > 2 ? " (in " + std::string(arg) + ")" : ""));
                }
            }
        } else {
            return platform::unexpected(platform::Error{"unknown option " + std::string(arg)});
        }
    }
    // Both times are read against one fixed "now", so "--since -2h --until now" spans exactly two
    // hours however long parsing takes.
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
    // --help wins over --version, and both win over a view; with none of them it is the timeline.
    options.mode = help ? Mode::help : version ? Mode::version : view ? view->mode : Mode::timeline;
    // An unset `caseSensitive` is passed on as such, which leaves the choice to the pattern
    // itself. Without a pattern --case-sensitive has no effect.
    if (grep) {
        auto pattern = MessagePattern::compile(std::move(*grep), caseSensitive);
        if (!pattern) {
            return bad("-g/--grep: " + pattern.error().text);
        }
        options.grep = std::move(*pattern);
    }
    const bool usbAsked = !options.usbClasses.empty() || !options.usbDrivers.empty();
    if (kinds) {
        options.kinds = *kinds;
        // A filter on entries that --kind leaves out could match nothing, so the contradiction is
        // reported instead of an empty list being shown.
        if (usbAsked && !kinds->contains(EntryKind::usb)) {
            return bad("--class and --driver select USB devices, and --kind shows no usb entry");
        }
        if (options.grep && !kinds->contains(EntryKind::kernel)) {
            return bad("--grep searches kernel messages, and --kind shows no kernel entry");
        }
    } else if (usbAsked || options.grep) {
        // Without --kind the filters choose the kinds: -g alone leaves kernel entries, --class or
        // --driver alone USB entries, and together both. With no filter at all the default set of
        // Options stays.
        options.kinds = KindSet::none();
        if (usbAsked) {
            options.kinds.add(EntryKind::usb);
        }
        if (options.grep) {
            options.kinds.add(EntryKind::kernel);
        }
    }
    // Besides checking, this call changes `options` by adding the default thresholds of --check.
    // It runs after the pattern is compiled, because the kernel default depends on there being
    // one.
    if (auto checked = checkView(options, view ? view->name : "", given, since.has_value(),
                                 kinds.has_value(), until.has_value());
        !checked) {
        return checked.failure();
    }
    if ((options.mode == Mode::check || options.mode == Mode::prometheus) &&
        !options.filter.since) {
        // The window is counted back from --until when that is given, else from now: an hour's
        // window with --until at 14:00 starts at 13:00.
        options.filter.since = options.filter.until.value_or(local.now) - monitoringWindow;
    }
    // Equal times pass. With only one bound set there is nothing to compare.
    if (options.filter.since && options.filter.until &&
        *options.filter.since > *options.filter.until) {
        return platform::unexpected(platform::Error{"--since is later than --until"});
    }
    if (!options.devices.empty() && !options.fleet) {
        return platform::unexpected(platform::Error{"--device picks devices of a --fleet"});
    }
    // The default is reached only without --fleet, which cannot be given without a directory.
    options.directory = directory ? std::move(*directory) : std::move(defaultDirectory);
    return options;
}

}  // namespace history
