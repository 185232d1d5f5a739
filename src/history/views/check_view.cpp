/*
 * Judges the devices for a monitoring system and prints one status line with performance data,
 * then detail lines. showCheck fixes the present moment, and readDevices feeds a CheckSink, which
 * counts each device's entries in a Counter and in done adds the device to every Count that
 * applies. finish runs last: it folds the counts into one state and returns that state as the exit
 * status. Text from outside goes through appendStatusText exactly once on its way to the output.
 */
#include "history/views/check_view.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/model/fleet_reader.hpp"
#include "history/model/health_counter.hpp"
#include "history/views/display_text.hpp"
#include "history/views/time_text.hpp"

namespace history {
namespace {

using std::chrono::sys_seconds;

// The states, by the exit status that says each.
enum class State { ok = 0, warning = 1, critical = 2, unknown = 3 };

std::string_view stateName(State state) {
    switch (state) {
        case State::ok:
            return "OK";
        case State::warning:
            return "WARNING";
        case State::critical:
            return "CRITICAL";
        case State::unknown:
            break;
    }
    return "UNKNOWN";
}

// Which of two states a monitoring system should see: a fault found beats
// not knowing, and a worse fault a lesser one.
State worse(State a, State b) {
    // The rank is not the enum's value: unknown is 3 as an exit status but ranks just above ok. So
    // unknown (1) against warning (2) gives warning, while unknown against ok gives unknown.
    constexpr auto rank = [](State state) {
        switch (state) {
            case State::ok:
                return 0;
            case State::unknown:
                return 1;
            case State::warning:
                return 2;
            case State::critical:
                break;
        }
        return 3;
    };
    return rank(a) >= rank(b) ? a : b;
}

// Text from outside as the status line may hold it: escaped as every text
// is, and no "|", which would begin the performance data.
void appendStatusText(std::string_view bytes, std::string& out) {
    // The "|" is replaced after the escaping, so the "\x7c" put in its place does not go through
    // appendDisplayText again.
    std::string shown;
    appendDisplayText(bytes, shown);
    for (const char c : shown) {
        if (c == '|') {
            out += "\\x7c";
        } else {
            out += c;
        }
    }
}

// Both limits cap what is kept for printing, not what is counted; the remainder is printed as a
// number.
constexpr std::size_t namesShown = 5;
constexpr std::size_t detailLines = 50;

// One thing counted: how many devices, and the first few names.
struct Count {
    // No thresholds: any device counted makes the state UNKNOWN.
    explicit Count(std::string_view label, const CheckThresholds* thresholds = nullptr)
        : label(label), thresholds(thresholds) {}

    std::string_view label;  // in the performance data
    // Not owned: it points into the Options, which must outlive the count. Null differs from
    // thresholds that are both unset, which never alert.
    const CheckThresholds* thresholds;
    std::size_t devices = 0;
    std::vector<std::string> names;

    void add(std::string_view name) {
        ++devices;
        if (names.size() < namesShown) {
            names.emplace_back();
            // Stored already escaped, so nameList can join the names as they are.
            appendStatusText(name, names.back());
        }
    }

    [[nodiscard]] State state() const {
        if (!thresholds) {
            return devices > 0 ? State::unknown : State::ok;
        }
        const auto value = static_cast<double>(devices);
        // Critical is asked first, because a number of devices may lie in both ranges and the
        // worse one has to win.
        if (thresholds->critical && thresholds->critical->alerts(value)) {
            return State::critical;
        }
        if (thresholds->warning && thresholds->warning->alerts(value)) {
            return State::warning;
        }
        return State::ok;
    }

    // " (dev-a, dev-b and 3 more)"
    [[nodiscard]] std::string nameList() const {
        std::string text = " (";
        for (std::size_t i = 0; i < names.size(); ++i) {
            text += i == 0 ? "" : ", ";
            text += names[i];
        }
        if (devices > names.size()) {
            text += " and " + std::to_string(devices - names.size()) + " more";
        }
        return text + ")";
    }

    // Two devices of 120 with a warning threshold "0" and no critical one give "
    // silent=2;0;;0;120". An unset threshold leaves its place empty but keeps its semicolon, as
    // the fields are told apart by position.
    void appendPerformance(std::size_t total, std::string& out) const {
        out += ' ';
        out += label;
        out += '=';
        out += std::to_string(devices);
        out += ';';
        if (thresholds && thresholds->warning) {
            out += thresholds->warning->text();
        }
        out += ';';
        if (thresholds && thresholds->critical) {
            out += thresholds->critical->text();
        }
        out += ";0;";
        out += std::to_string(total);
    }
};

class CheckSink final : public ReadSink {
public:
    CheckSink(const Options& options, ToolIo& io, sys_seconds now)
        : options_(options),
          io_(io),
          now_(now),
          times_(io.zone, options.utc),
          silent_("silent", &options.silent),
          probeFailing_("probe_failing", &options.probeFailing),
          kernel_("kernel", &options.kernel) {
        // Decides only whether kernel lines are mentioned in the text. The count itself is always
        // kept and always appears in the performance data.
        kernelWatched_ = options.grep || options.kernel.warning || options.kernel.critical;
    }

    void problem(const std::string& text) override {
        ++problems_;
        // The status line has room for the first problem's text and a number for the others; each
        // problem also goes to the details until those are full.
        if (firstProblem_.empty()) {
            appendStatusText(text, firstProblem_);
        }
        detail("root: ", text);
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& device) override {
        // The counter gets a pointer to the pattern inside the options, or null without one, so
        // the options must stay in place while devices are read.
        return std::make_unique<Counter>(device.name, options_.filter,
                                         options_.grep ? &*options_.grep : nullptr);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        ++devices_;
        auto& counter = static_cast<Counter&>(*sink).counter;
        std::vector<std::string> why;
        // Silence is measured against the present moment, not the end of the window. A device
        // whose silence cannot be told counts as not silent, and the dereference below needs a
        // time for each one that is.
        if (silenceAt(report.heard.time, now_).silent.value_or(false)) {
            silent_.add(device.name);
            why.push_back("silent, last heard " + times_(*report.heard.time));
        }
        if (const std::size_t failures = counter.row().probeFailures; failures > 0) {
            probeFailing_.add(device.name);
            why.push_back(std::to_string(failures) +
                          (failures == 1 ? " USB probe failure" : " USB probe failures"));
        }
        if (const std::size_t lines = counter.kernelMatching(); lines > 0) {
            kernel_.add(device.name);
            // Without this test each device with a new kernel line would get a detail line,
            // although nobody asked to watch for them.
            if (kernelWatched_) {
                why.push_back(std::to_string(lines) +
                              (lines == 1 ? " new kernel line" : " new kernel lines") +
                              (options_.grep ? " matching" : ""));
            }
        }
        if (!report.complete()) {
            unreadable_.add(device.name);
            // Relies on a report that is not complete holding at least one error.
            why.push_back("not read whole: " + report.errors.front());
        }
        // All reasons for a device share one line, such as "dev-a: 2 USB probe failures; 1 new
        // kernel line", so a device takes up at most one of the detail lines.
        if (!why.empty()) {
            std::string text;
            for (const std::string& part : why) {
                text += text.empty() ? "" : "; ";
                text += part;
            }
            std::string name;
            // Escaped here because detail escapes only its second argument and takes the prefix as
            // it is.
            appendStatusText(device.name, name);
            detail(name + ": ", text);
        }
    }

    // The status line and the details; returns the exit status.
    int finish(std::optional<std::string> rootFailure) {
        State state = State::ok;
        std::string text;
        // A failed root comes first and hides whatever was counted before it. No device at all is
        // unknown too, but only without problems: with one, describe runs on "0 devices: " so that
        // the problem gets named.
        if (rootFailure) {
            state = State::unknown;
            appendStatusText(*rootFailure, text);
        } else if (devices_ == 0 && problems_ == 0) {
            state = State::unknown;
            text = "no device to check in ";
            appendStatusText(options_.directory, text);
        } else {
            text = std::to_string(devices_) + (devices_ == 1 ? " device: " : " devices: ");
            state = describe(text);
        }
        std::string out(stateName(state));
        out += " - " + text + " |";
        // The performance data follows in every case, even after a failed root, with the number of
        // devices read as each maximum.
        for (const Count* count : {&silent_, &probeFailing_, &kernel_, &unreadable_}) {
            count->appendPerformance(devices_, out);
        }
        out += " devices=" + std::to_string(devices_) + ";;;0\n";
        for (const std::string& line : details_) {
            out += line + "\n";
        }
        if (detailsLeft_ > 0) {
            out += "and " + std::to_string(detailsLeft_) + " more\n";
        }
        io_.out += out;
        return static_cast<int>(state);
    }

private:
    // Fits a HealthCounter to the DeviceSink interface, so that entries are counted as they arrive
    // and none is stored here.
    struct Counter final : DeviceSink {
        Counter(std::string device, TimeFilter window, const MessagePattern* pattern)
            : counter(std::move(device), window, pattern) {}
        void add(Entry&& entry) override { counter.add(entry); }
        HealthCounter counter;
    };

    void detail(std::string prefix, std::string_view text) {
        // Past the limit only the number grows, and finish prints it as a last line such as "and
        // 12 more".
        if (details_.size() >= detailLines) {
            ++detailsLeft_;
            return;
        }
        appendStatusText(text, prefix);
        details_.push_back(std::move(prefix));
    }

    // The counts worth a word, after `text`; the state they make.
    State describe(std::string& text) {
        const std::string since =
            options_.filter.since
                ? " since " + times_(floor<std::chrono::seconds>(*options_.filter.since))
                : "";
        std::string kernelWhat = "new kernel messages";
        if (options_.grep) {
            kernelWhat += " matching \"";
            appendStatusText(options_.grep->text(), kernelWhat);
            kernelWhat += "\"";
        }
        State state = State::ok;
        std::vector<std::string> parts;
        // Adds a count to both results, the state and the text. The state is asked for even when
        // no device was counted, since the thresholds apply to zero as well; the text names only
        // counts above zero.
        const auto part = [&](const Count& count, const std::string& what) {
            state = worse(state, count.state());
            if (count.devices > 0) {
                parts.push_back(std::to_string(count.devices) + " " + what + count.nameList());
            }
        };
        part(silent_, "silent");
        part(probeFailing_, "with USB probe failures" + since);
        if (kernelWatched_) {
            part(kernel_, "with " + kernelWhat + since);
        }
        part(unreadable_, "not read whole");
        if (problems_ > 0) {
            state = worse(state, State::unknown);
            // Three problems give the first one's text and then " and 2 more problems of the
            // root". They make the state unknown unless a warning or critical was already found.
            parts.push_back(firstProblem_ + (problems_ > 1
                                                 ? " and " + std::to_string(problems_ - 1) +
                                                       " more problems of the root"
                                                 : ""));
        }
        // With nothing to name, the line says what was looked for, and mentions kernel messages
        // only if they were watched.
        if (parts.empty()) {
            text += "none silent, none with USB probe failures" + since;
            if (kernelWatched_) {
                text += ", none with " + kernelWhat + since;
            }
            return state;
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            text += (i == 0 ? "" : ", ") + parts[i];
        }
        return state;
    }

    const Options& options_;
    ToolIo& io_;
    // One moment for the whole run, so that every device's silence is measured alike.
    sys_seconds now_;
    TimeText times_;
    bool kernelWatched_ = false;
    Count silent_;
    Count probeFailing_;
    Count kernel_;
    // Has no thresholds, so a single device not read whole is enough for unknown.
    Count unreadable_{"unreadable"};
    std::size_t devices_ = 0;
    std::size_t problems_ = 0;
    std::string firstProblem_;
    std::vector<std::string> details_;
    std::size_t detailsLeft_ = 0;
};

}  // namespace

// Prints no performance data, since nothing was counted.
int refuseCheckCommandLine(std::string_view why, ToolIo& io) {
    io.out += "UNKNOWN - ";
    appendStatusText(why, io.out);
    io.out += " (tallowfen-history --help tells how it is used)\n";
    return static_cast<int>(State::unknown);
}

int showCheck(const Options& options, ToolIo& io) {
    const sys_seconds now = toolNow(io);
    CheckSink sink(options, io, now);
    auto read = readDevices(
        io.fs, ReadRequest{options.directory, options.fleet, options.devices, true}, sink);
    // The sink finishes either way, so a root that cannot be read still yields a full status line
    // on standard output.
    return sink.finish(read ? std::nullopt : std::optional<std::string>(read.error().text));
}

}  // namespace history
