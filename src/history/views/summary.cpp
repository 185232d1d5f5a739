/*
 * Reads one log directory, or the devices of a fleet, and prints one row of times and counts for
 * each. runSummary lets several threads draw devices from a shared index, and a SummaryCounter
 * turns each device's entries into a row. Rows and messages wait in a slot per device until the
 * threads have joined, so the output follows the list of names and not the order in which readings
 * end. writeSummaryJson or writeSummaryText then writes the rows.
 */
#include "history/views/summary.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>
#include <variant>

#include "history/files/fleet_directory.hpp"
#include "history/files/last_heard.hpp"
#include "history/model/device_history.hpp"
#include "history/model/read_budget.hpp"
#include "history/views/display_text.hpp"
#include "history/views/fleet_history.hpp"
#include "history/views/json_writer.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {
namespace {

using std::chrono::sys_seconds;

// `value` in `width` digits at least, zeros in front.
void appendNumber(long long value, std::size_t width, std::string& out) {
    // A number longer than the width is written whole: in two digits 7 gives "07" and 123 gives
    // "123".
    const std::string digits = std::to_string(value);
    out.append(width > digits.size() ? width - digits.size() : 0, '0');
    out += digits;
}

// The day is rounded down, not towards zero, so the clock part is never negative, even before
// 1970: one second before the epoch gives 1969-12-31 and 23:59:59.
std::string utcText(sys_seconds time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    std::string text;
    appendNumber(static_cast<int>(date.year()), 4, text);
    text += '-';
    appendNumber(static_cast<unsigned>(date.month()), 2, text);
    text += '-';
    appendNumber(static_cast<unsigned>(date.day()), 2, text);
    text += 'T';
    appendNumber(clock.hours().count(), 2, text);
    text += ':';
    appendNumber(clock.minutes().count(), 2, text);
    text += ':';
    appendNumber(clock.seconds().count(), 2, text);
    text += 'Z';
    return text;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// The name a lone log directory goes by: its last component.
std::string directoryName(std::string_view directory) {
    // Trailing slashes would leave an empty last component: "/logs/dev-a//" is first cut to
    // "/logs/dev-a". The size check keeps a lone "/", which then serves as the name itself.
    while (directory.size() > 1 && directory.ends_with('/')) {
        directory.remove_suffix(1);
    }
    const std::size_t slash = directory.rfind('/');
    const std::string_view name = slash == std::string_view::npos || directory.size() == 1
                                      ? directory
                                      : directory.substr(slash + 1);
    return std::string(name);
}

// Starts with a comma, so another field must already stand before it. The name is not escaped and
// has to be a plain key.
void timeField(std::string_view name, std::optional<sys_seconds> time, std::string& out) {
    if (time) {
        out += ",\"";
        out += name;
        out += "\":\"" + utcText(*time) + "\"";
    }
}

void countField(std::string_view name, std::size_t value, std::string& out) {
    out += ",\"";
    out += name;
    out += "\":" + std::to_string(value);
}

}  // namespace

// The last start and the number of attached devices follow every entry, inside the window or not,
// while the counts grow only within it. Later entries overwrite that state, so entries must come
// in log order for the row to show the last.
void SummaryCounter::add(const Entry& entry) {
    const bool inWindow = window_.contains(entry.countedTime());
    std::visit(
        [&](const auto& what) {
            using Kind = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<Kind, Restart>) {
                row_.lastStart = entry.countedTime();
            } else if constexpr (std::is_same_v<Kind, UsbBaseline>) {
                row_.usbDevices = countDevices(what.devices).devices;
            } else if constexpr (std::is_same_v<Kind, UsbChange>) {
                // The total after the change replaces the old number instead of being worked out
                // from added and removed, so it stays right when the change itself lies outside
                // the window.
                row_.usbDevices = what.attached.devices;
                if (inWindow) {
                    row_.usbAdded += countDevices(what.added).devices;
                    row_.usbRemoved += countDevices(what.removed).devices;
                }
            } else if constexpr (std::is_same_v<Kind, UsbProbeFailed>) {
                if (inWindow) {
                    row_.probeFailures += what.count;
                }
            } else if constexpr (std::is_same_v<Kind, KernelBaseline>) {
                // A first list shows what was there, not what came new, so a baseline with any
                // cause but a reboot adds nothing.
                if (inWindow && what.cause == BaselineCause::reboot) {
                    row_.kernelNew += what.lines.size();
                }
            } else if constexpr (std::is_same_v<Kind, KernelChange>) {
                if (inWindow) {
                    row_.kernelNew += what.added.size();
                }
            }
        },
        entry.what);
}

// The limit is 2 * 900 + 300 = 2100 seconds and must be passed: heard 2100 seconds ago is not
// silent, 2101 is. A last-heard time ahead of now gives a negative difference and so counts as not
// silent.
std::optional<bool> silentAt(std::optional<sys_seconds> lastHeard, sys_seconds now) {
    if (!lastHeard) {
        return std::nullopt;
    }
    return now - *lastHeard > silentAfter;
}

void writeSummaryJson(const SummaryRow& row, std::string& out) {
    out += "{\"kind\":\"summary\",\"device\":";
    appendJsonString(row.device, out);
    timeField("last_record", row.lastRecord, out);
    timeField("last_start", row.lastStart, out);
    timeField("last_heard", row.lastHeard, out);
    if (row.usbDevices) {
        countField("usb_devices", *row.usbDevices, out);
    }
    countField("usb_added", row.usbAdded, out);
    countField("usb_removed", row.usbRemoved, out);
    countField("kernel_new", row.kernelNew, out);
    countField("probe_failures", row.probeFailures, out);
    if (row.silent) {
        out += *row.silent ? ",\"silent\":true" : ",\"silent\":false";
    }
    // --- sequence hook: what a collector did not store whole.
    if (row.sequence) {
        countField("missing_bytes", row.sequence->missingBytes, out);
        countField("missing_places", row.sequence->missingPlaces, out);
        countField("cut_records", row.sequence->cut, out);
        countField("copies_dropped", row.sequence->copies, out);
        countField("late_records", row.sequence->late, out);
    }
    out += "}\n";
}

// All cells are made before any is written, because a column's width is known only once its widest
// cell is.
void writeSummaryText(const std::vector<SummaryRow>& rows, std::string& out) {
    const auto time = [](std::optional<sys_seconds> at) { return at ? utcText(*at) : "-"; };
    std::vector<std::vector<std::string>> table;
    table.push_back({"DEVICE", "LAST RECORD", "LAST START", "LAST HEARD", "USB", "ADDED", "REMOVED",
                     "KERNEL", "FAILURES", "SILENT"});
    // --- sequence hook: MISSING and CUT once a row is a collector's copy.
    const bool sequenced =
        std::ranges::any_of(rows, [](const SummaryRow& row) { return row.sequence.has_value(); });
    if (sequenced) {
        table.front().insert(table.front().end(), {"MISSING", "CUT"});
    }
    for (const SummaryRow& row : rows) {
        std::string device;
        appendDisplayText(row.device, device);
        table.push_back(
            {std::move(device), time(row.lastRecord), time(row.lastStart), time(row.lastHeard),
             row.usbDevices ? std::to_string(*row.usbDevices) : "-", std::to_string(row.usbAdded),
             std::to_string(row.usbRemoved), std::to_string(row.kernelNew),
             std::to_string(row.probeFailures), row.silent ? (*row.silent ? "yes" : "no") : "-"});
        // Every row needs as many cells as the header: widths has one place per header cell and is
        // indexed by each row's cells below.
        if (sequenced) {
            table.back().push_back(row.sequence ? std::to_string(row.sequence->missingBytes) : "-");
            table.back().push_back(row.sequence ? std::to_string(row.sequence->cut) : "-");
        }
    }
    std::vector<std::size_t> widths(table.front().size(), 0);
    for (const auto& cells : table) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].size());
        }
    }
    for (const auto& cells : table) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            if (i + 1 < cells.size()) {
                // The width is the largest size in the column, so this subtraction cannot wrap. In
                // a column 11 wide, a "-" gets 10 + 2 spaces.
                line.append(widths[i] - cells[i].size() + 2, ' ');
            }
        }
        out += line + '\n';
    }
}

int runSummary(const Options& options, ToolIo& io) {
    std::vector<std::string> names;
    std::vector<std::string> directories;
    std::vector<std::string> problems;
    if (options.fleet) {
        auto devices = listFleetDevices(io.fs, options.directory, options.devices);
        if (!devices) {
            toolMessage(io, devices.error().text);
            return 1;
        }
        names = std::move(devices->names);
        problems = std::move(devices->problems);
        for (const std::string& name : names) {
            directories.push_back(joinPath(options.directory, name));
        }
    } else {
        names.push_back(directoryName(options.directory));
        directories.push_back(options.directory);
    }
    // Taken once, before any log is read, so every row is judged against the same moment however
    // long the reading takes. A time set in io takes the clock's place.
    const sys_seconds now = std::chrono::floor<std::chrono::seconds>(
        io.now ? *io.now
               : std::chrono::time_point_cast<Instant::duration>(platform::wallClockNow()));

    // What each device's reading found and had to say, told in device order
    // once all are read.
    struct Read {
        std::optional<SummaryRow> row;
        std::vector<std::string> messages;
        bool complete = true;
    };
    // Sized before the threads start and not resized while they run: each thread writes only to
    // the slots whose index it drew, so the slots need no lock.
    std::vector<Read> reads(names.size());
    SharedReadBudget budget;
    std::atomic<std::size_t> next{0};
    const auto readDevices = [&] {
        // The atomic increment hands each index to one thread only. With 3 devices and 2 threads
        // the draws are 0 to 4; 3 and 4 are past the end and stop one thread each.
        for (std::size_t i; (i = next++) < names.size();) {
            const std::string prefix = options.fleet ? names[i] + ": " : "";
            Read& read = reads[i];
            SummaryCounter counter(names[i], options.filter);
            auto report = readDeviceHistory(
                io.fs, directories[i], [&counter](Entry&& entry) { counter.add(entry); },
                options.fleet ? &budget : nullptr);
            SummaryRow& row = counter.row();
            if (report) {
                row.lastRecord = report->lastRecord;
                row.sequence = report->sequence;  // --- sequence hook
                for (const auto& error : report->errors) {
                    read.messages.push_back(error.text);
                }
                for (const auto& note : report->notes) {
                    read.messages.push_back("note: " + prefix + note);
                }
                read.complete = report->errors.empty();
            } else {
                read.messages.push_back(report.error().text);
                read.complete = false;
            }
            // Read even when the log could not be, so such a device can still be shown as silent
            // or not.
            const LastHeard heard = readLastHeard(io.fs, directories[i]);
            row.lastHeard = heard.time;
            row.silent = silentAt(heard.time, now);
            if (heard.note) {
                read.messages.push_back("note: " + prefix + *heard.note);
            }
            // Filled after a failed reading too, so each device gets a row and the dereference
            // after the join finds one. The row is moved out because the counter ends with this
            // turn of the loop.
            read.row.emplace(std::move(row));
        }
    };
    {
        // The threads are joined when this vector goes out of scope, so the inner block must end
        // before reads is looked at. The calling thread reads as well, hence the count from 1: a
        // reader count of 4 starts 3 threads.
        std::vector<std::jthread> readers;
        for (unsigned k = 1; k < readerCount(names.size()); ++k) {
            readers.emplace_back(readDevices);
        }
        readDevices();
    }
    bool complete = problems.empty();
    for (const std::string& problem : problems) {
        toolMessage(io, problem);
    }
    std::vector<SummaryRow> rows;
    for (Read& read : reads) {
        for (const std::string& text : read.messages) {
            toolMessage(io, text);
        }
        complete = complete && read.complete;
        rows.push_back(std::move(*read.row));
    }
    if (options.json) {
        for (const SummaryRow& row : rows) {
            writeSummaryJson(row, io.out);
        }
    } else {
        writeSummaryText(rows, io.out);
    }
    return complete ? 0 : 1;
}

}  // namespace history
