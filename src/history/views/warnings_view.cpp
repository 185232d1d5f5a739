/*
 * Reads the chosen devices' entries, gathers their warnings into one table and writes it as
 * aligned text or as JSON lines. Each device gets its own sink, whose selector passes entries
 * through the grep filter into a tally on the shared table. After the reading, showWarnings takes
 * the table's rows, cuts and turns them for -n and -r, and hands them to one of two writers. The
 * rows are pointers obtained from the table, which the sink owns, so the sink has to stay alive
 * until they are written. One completeness flag decides the exit status.
 */
#include "history/views/warnings_view.hpp"

#include <algorithm>

#include "history/model/entry_selector.hpp"
#include "history/model/fleet_reader.hpp"
#include "history/model/warning_table.hpp"
#include "history/records/rfc3339.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/display_text.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/time_text.hpp"

namespace history {
namespace {

using Row = WarningTable::Row;

// Holds references to the options and the output, so both must outlive it. The filter, the table
// and the completeness flag are shared by the sinks of the devices.
class WarningsSink final : public ReadSink {
public:
    WarningsSink(const Options& options, ToolIo& io)
        : options_(options), io_(io), filter_(entryFilterOf(options)), table_(options.fleet) {}

    // Tells the text at once and stops nothing itself: the rows gathered can still be printed, but
    // the exit status becomes 1.
    void problem(const std::string& text) override {
        toolMessage(io_, text);
        complete_ = false;
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& device) override {
        return std::make_unique<Device>(*this, device.name);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        // The cast holds because open makes nothing but Device. The selector is finished before
        // the sink, with its tally, is destroyed on return.
        static_cast<Device&>(*sink).finish();
        tellDeviceReport(io_, device.name, report, options_.fleet);
        // A report can clear the flag but not set it again: an incomplete device followed by a
        // complete one still ends in status 1.
        complete_ = complete_ && report.complete();
    }

    WarningTable& table() { return table_; }
    [[nodiscard]] bool complete() const { return complete_; }
    // For failures that show up after the reading, while the rows are written.
    void incomplete() { complete_ = false; }

private:
    class Device final : public DeviceSink {
    public:
        // The callback captures this, so a Device must stay at its address; open makes it on the
        // heap and hands on just the pointer.
        Device(WarningsSink& view, std::string name)
            : tally_(view.table_, std::move(name)),
              selector_(view.options_.filter, [this, &view](Entry&& entry) {
                  // --grep: only the lines whose message it finds are counted.
                  if (view.filter_.apply(entry)) {
                      tally_.add(entry);
                  }
              }) {}
        void add(Entry&& entry) override { selector_.add(std::move(entry)); }
        void finish() { selector_.finish(); }

    private:
        // Declared before the selector, whose callback uses it: members are built in this order
        // and destroyed in reverse, so the tally is there as long as the selector is.
        WarningTable::DeviceTally tally_;
        EntrySelector selector_;
    };

    const Options& options_;
    ToolIo& io_;
    EntryFilter filter_;
    WarningTable table_;
    bool complete_ = true;
};

std::optional<std::string> leftOutNote(const WarningTable& table) {
    const std::size_t leftOut = table.leftOut();
    if (leftOut == 0) {
        return std::nullopt;
    }
    const std::size_t budget = table.budget();
    // Whole mebibytes are said as such, others in kibibytes rounded down: 4194304 gives "4 MiB",
    // 1572864 gives "1536 KiB".
    const std::string size = budget % (1024 * 1024) == 0
                                 ? std::to_string(budget / (1024 * 1024)) + " MiB"
                                 : std::to_string(budget / 1024) + " KiB";
    return "the warnings fill the " + size + " the table may hold: " + std::to_string(leftOut) +
           (leftOut == 1 ? " sighting" : " sightings") + " of messages not listed left out";
}

// Leaves the object open, and with `fleet` its devices array too: the caller has to add "}" or the
// devices and "]}".
void appendJsonHead(const Row& row, bool fleet, std::string& out) {
    out += "{\"kind\":\"warning\",\"message\":";
    appendJsonString(row.message, out);
    out += ",\"first_seen\":";
    appendJsonString(row.firstStamp, out);
    out += ",\"first_seen_utc\":\"" + formatUtc(row.firstSeen) + "\",\"last_seen\":";
    appendJsonString(row.lastStamp, out);
    out += ",\"last_seen_utc\":\"" + formatUtc(row.lastSeen) +
           "\",\"snapshot_count\":" + std::to_string(row.count);
    if (fleet) {
        out += ",\"device_count\":" + std::to_string(row.devices) + ",\"first_device\":";
        appendJsonString(row.firstDevice, out);
        out += ",\"devices\":[";
    }
}

// Each row with every device it came on, which only the external sort
// holds: the rows are opened and closed as its devices come by.
platform::Result<> writeRowsJson(WarningTable& table, const std::vector<const Row*>& rows,
                                 bool fleet, ToolIo& io) {
    if (!fleet) {
        for (const Row* row : rows) {
            appendJsonHead(*row, false, io.out);
            io.out += "}\n";
            drainWhenFull(io);
        }
        return {};
    }
    std::size_t open = 0;  // rows opened so far
    bool first = true;     // no device written in the open row yet
    // Closes the open row and opens the next until `row` is the open one. With devices for rows 0
    // and 2 of three, the step to 2 closes row 0, opens and closes row 1 with an empty array, then
    // opens row 2.
    const auto openUpTo = [&](std::size_t row) {
        while (open <= row && open < rows.size()) {
            if (open > 0) {
                io.out += "]}\n";
                drainWhenFull(io);
            }
            appendJsonHead(*rows[open++], true, io.out);
            first = true;
        }
    };
    // `row` is an index into `rows` as passed, and must not go down from one call to the next: a
    // closed row cannot be opened again.
    auto visited = table.visitDevices(rows, [&](std::size_t row, std::string_view device) {
        openUpTo(row);
        if (!first) {
            io.out += ',';
        }
        first = false;
        appendJsonString(device, io.out);
        // Drained after each device and not just each row, so a long device list does not pile up
        // in the output buffer.
        drainWhenFull(io);
    });
    // Opens the rows after the last one visited. This runs after a failed visit too, so the lines
    // written stay whole JSON objects even if devices are lacking.
    openUpTo(rows.size());
    if (open > 0) {
        io.out += "]}\n";
    }
    return visited;
}

void writeRowsText(const std::vector<const Row*>& rows, bool fleet, const TimeText& times,
                   std::size_t timeWidth, ToolIo& io) {
    std::size_t countWidth = 5;    // "COUNT"
    std::size_t devicesWidth = 7;  // "DEVICES"
    for (const Row* row : rows) {
        countWidth = std::max(countWidth, std::to_string(row->count).size());
        devicesWidth = std::max(devicesWidth, std::to_string(row->devices).size());
    }
    const auto rightAligned = [](const std::string& text, std::size_t width) {
        // The min keeps the unsigned subtraction from wrapping when the text is wider than the
        // column.
        return std::string(width - std::min(width, text.size()), ' ') + text;
    };
    const auto leftAligned = [](std::string text, std::size_t width) {
        text.resize(std::max(width, text.size()), ' ');
        return text;
    };
    io.out += leftAligned("FIRST SEEN", timeWidth) + "  " + leftAligned("LAST SEEN", timeWidth) +
              "  " + rightAligned("COUNT", countWidth) +
              (fleet ? "  " + rightAligned("DEVICES", devicesWidth) : "") + "  MESSAGE\n";
    // The width of everything before MESSAGE, so the second line starts under the message: with
    // times of 19, counts of 5 and devices of 7 it is 2 * 21 + 7 + 9 = 58.
    const std::string indent(2 * (timeWidth + 2) + countWidth + 2 + (fleet ? devicesWidth + 2 : 0),
                             ' ');
    for (const Row* row : rows) {
        io.out += leftAligned(times(row->firstSeen), timeWidth) + "  " +
                  leftAligned(times(row->lastSeen), timeWidth) + "  " +
                  rightAligned(std::to_string(row->count), countWidth) + "  ";
        if (fleet) {
            io.out += rightAligned(std::to_string(row->devices), devicesWidth) + "  ";
        }
        appendDisplayText(row->message, io.out);
        io.out += '\n';
        if (fleet) {
            io.out += indent + "first on ";
            appendDisplayText(row->firstDevice, io.out);
            io.out += "; on ";
            for (std::size_t i = 0; i < row->sample.size(); ++i) {
                if (i > 0) {
                    io.out += ", ";
                }
                appendDisplayText(row->sample[i], io.out);
            }
            // The test also guards the unsigned subtraction: 423 devices with 3 in the sample give
            // "and 420 more".
            if (row->devices > row->sample.size()) {
                io.out += " and " + std::to_string(row->devices - row->sample.size()) + " more";
            }
            io.out += '\n';
        }
        drainWhenFull(io);
    }
}

// The rows -n and -r ask for, of those in the table's order (first seen):
// -n N the last N, -n +N the first N, -r the newest first.
std::vector<const Row*> shownRows(std::vector<const Row*> rows, const Options& options) {
    if (options.lines) {
        // The smaller of the two is taken in 64 bits before the cast, so a huge -n neither gets
        // cut short nor reaches past the rows.
        const auto keep =
            static_cast<std::size_t>(std::min<std::uint64_t>(options.lines->count, rows.size()));
        if (options.lines->fromStart) {
            rows.resize(keep);
        } else {
            rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(keep));
        }
    }
    // Turned round after the cut, so -r changes the order of the rows -n picked and not which
    // ones: of rows 1 to 5, -n 2 -r shows 5, 4.
    if (options.reverse) {
        std::ranges::reverse(rows);
    }
    return rows;
}

}  // namespace

int showWarnings(const Options& options, ToolIo& io) {
    WarningsSink sink(options, io);
    auto read =
        readDevices(io.fs, ReadRequest{options.directory, options.fleet, options.devices}, sink);
    // When the reading as a whole fails no table is written, unlike a problem told through the
    // sink.
    if (!read) {
        toolMessage(io, read.error().text);
        return 1;
    }
    WarningTable& table = sink.table();
    // Left-out messages are told as a note and leave the exit status alone.
    if (const auto note = leftOutNote(table)) {
        toolMessage(io, "note: " + *note);
    }
    const std::vector<const Row*> rows = shownRows(table.rows(), options);
    if (options.json) {
        // Rows may already be out when this fails, so the error is told and the status becomes 1
        // instead of the output being taken back.
        if (auto written = writeRowsJson(table, rows, options.fleet, io); !written) {
            toolMessage(io, written.error().text);
            sink.incomplete();
        }
    } else {
        const TimeText times(io.zone, options.utc);
        writeRowsText(rows, options.fleet, times, times.width(), io);
    }
    if (const auto notKept = table.devicesNotKept()) {
        toolMessage(io, *notKept);
        sink.incomplete();
    }
    return sink.complete() ? 0 : 1;
}

}  // namespace history
