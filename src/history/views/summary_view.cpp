/*
 * Prints one summary row per device while the reading goes on. showSummary hands a SummarySink to
 * readDevices; open() gives each device a counter of its own, and done() completes that counter's
 * row from the report, tells the device's messages and writes the row as JSON or as a table line.
 * No row waits for later ones, so the column widths are settled beforehand, and the header goes
 * out with the first row, or from finish() when there was none. The sink also gathers whether
 * everything was read, which decides the exit status.
 */
#include "history/views/summary_view.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "history/model/fleet_reader.hpp"
#include "history/records/rfc3339.hpp"
#include "history/views/device_column.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/time_text.hpp"

namespace history {
namespace {

using std::chrono::sys_seconds;

// A time as it was written and, beside it, in UTC; nothing when unknown.
void timeFields(std::string_view name, std::optional<sys_seconds> time, std::string_view stamp,
                std::string& out) {
    if (!time) {
        return;
    }
    const std::string utc = formatUtc(*time);
    out += ",\"";
    out += name;
    out += "\":";
    // A stamp "2026-03-04T10:15:00+01:00" goes out as written, with 09:15 in the _utc field beside
    // it; without a stamp both fields hold the UTC text.
    appendJsonString(stamp.empty() ? std::string_view(utc) : stamp, out);
    out += ",\"";
    out += name;
    out += "_utc\":\"" + utc + "\"";
}

void countField(std::string_view name, std::size_t value, std::string& out) {
    out += ",\"";
    out += name;
    out += "\":" + std::to_string(value);
}

// The table's columns after the device's, each as wide as its header or the
// widest value it can ordinarily hold; a time as wide as the output's zone
// writes it.
struct Column {
    std::string_view head;
    std::size_t width;  // 0: a time
};
// The order here must match the cells in writeRow: the shared array size ties their number, not
// their places. MISSING and CUT are always present, since a later row may need them when the
// header is already out.
constexpr std::array<Column, 11> columns = {{{"LAST RECORD", 0},
                                             {"LAST START", 0},
                                             {"LAST HEARD", 0},
                                             {"USB", 3},
                                             {"ADDED", 5},
                                             {"REMOVED", 7},
                                             {"KERNEL", 6},
                                             {"FAILURES", 8},
                                             {"SILENT", 6},
                                             {"MISSING", 7},
                                             {"CUT", 3}}};

class SummarySink final : public ReadSink {
public:
    // timeWidth_ is taken from times_, so times_ must stay declared before it: members are set in
    // the order of their declaration.
    SummarySink(const Options& options, ToolIo& io, sys_seconds now)
        : options_(options),
          io_(io),
          now_(now),
          times_(io.zone, options.utc),
          timeWidth_(times_.width()) {}

    void listed(std::string_view name) override { column_.listed(name); }

    void problem(const std::string& text) override {
        toolMessage(io_, text);
        complete_ = false;
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& device) override {
        return std::make_unique<Counter>(device.name, options_.filter);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        // The cast holds because open() makes nothing but Counters; the sink handed back here must
        // be one of them.
        SummaryRow& row = static_cast<Counter&>(*sink).counter.row();
        row.lastRecord = report.lastRecord;
        row.lastRecordStamp = std::move(report.lastRecordStamp);
        row.lastHeard = report.heard.time;
        row.lastHeardStamp = report.heard.stamp;
        row.sequence = report.sequence;
        const Silence silence = silenceAt(report.heard.time, now_);
        row.silent = silence.silent;
        // The note has to join the report's notes before tellDeviceReport, or it would not be told
        // with them.
        if (silence.note) {
            report.notes.push_back(*silence.note);
        }
        tellDeviceReport(io_, device.name, report, options_.fleet);
        // Once false this stays false, so one device not read whole decides the exit status for
        // the run.
        complete_ = complete_ && report.complete();
        if (options_.json) {
            writeSummaryJson(row, io_.out);
        } else {
            writeRow(row);
        }
        // Comes after a whole row, so the output is not split within a line here.
        drainWhenFull(io_);
    }

    // The table's header, when no row came to write it.
    void finish() {
        if (!options_.json && !headerWritten_) {
            writeHeader();
        }
    }

    [[nodiscard]] bool complete() const { return complete_; }

private:
    struct Counter final : DeviceSink {
        Counter(std::string device, TimeFilter window) : counter(std::move(device), window) {}
        void add(Entry&& entry) override { counter.add(entry); }
        SummaryCounter counter;
    };

    // One line of the table: the cells filled with spaces to their columns,
    // two spaces between, none after the last.
    void appendCells(const std::array<std::string, columns.size()>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            io_.out += "  ";
            io_.out += cells[i];
            const std::size_t width = columns[i].width == 0 ? timeWidth_ : columns[i].width;
            // A cell wider than its column is written whole and pushes the rest of its line to the
            // right; the test also keeps the unsigned subtraction from wrapping. In KERNEL, 6
            // wide, "12" gets 4 spaces.
            if (i + 1 < cells.size() && cells[i].size() < width) {
                io_.out.append(width - cells[i].size(), ' ');
            }
        }
        io_.out += '\n';
    }

    void writeHeader() {
        std::array<std::string, columns.size()> heads;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            heads[i] = std::string(columns[i].head);
        }
        // 6 is the length of "DEVICE": a name column 9 wide puts 3 spaces after it, one narrower
        // than 6 none.
        const std::size_t width = std::max<std::size_t>(column_.width(), 6);
        io_.out += "DEVICE";
        io_.out.append(width - 6, ' ');
        appendCells(heads);
        headerWritten_ = true;
    }

    void writeRow(const SummaryRow& row) {
        // The header waits for the first row because it needs the width of the device column,
        // which comes from the listed names.
        if (!headerWritten_) {
            writeHeader();
        }
        const auto time = [this](std::optional<sys_seconds> at) {
            return at ? times_(*at) : std::string("-");
        };
        column_.append(row.device, io_.out);
        // Tops up a name column narrower than the word DEVICE so the cells stay under their heads:
        // a width of 4 gets 2 more spaces. This counts on append() filling the name to width().
        io_.out.append(column_.width() < 6 ? 6 - column_.width() : 0, ' ');
        appendCells({time(row.lastRecord), time(row.lastStart), time(row.lastHeard),
                     row.usbDevices ? std::to_string(*row.usbDevices) : "-",
                     std::to_string(row.usbAdded), std::to_string(row.usbRemoved),
                     std::to_string(row.kernelNew), std::to_string(row.probeFailures),
                     row.silent ? (*row.silent ? "yes" : "no") : "-",
                     row.sequence ? std::to_string(row.sequence->missingBytes) : "-",
                     row.sequence ? std::to_string(row.sequence->cut) : "-"});
    }

    const Options& options_;
    ToolIo& io_;
    sys_seconds now_;
    TimeText times_;
    std::size_t timeWidth_;
    DeviceColumn column_;
    bool headerWritten_ = false;
    bool complete_ = true;
};

}  // namespace

// The device comes first; the helpers put a comma before each field they write, so unknown fields
// can drop out and the object stays valid JSON.
void writeSummaryJson(const SummaryRow& row, std::string& out) {
    out += "{\"kind\":\"summary\",\"device\":";
    appendJsonString(row.device, out);
    timeFields("last_record", row.lastRecord, row.lastRecordStamp, out);
    timeFields("last_start", row.lastStart, row.lastStartStamp, out);
    timeFields("last_heard", row.lastHeard, row.lastHeardStamp, out);
    if (row.usbDevices) {
        countField("usb_device_count", *row.usbDevices, out);
    }
    countField("usb_added_count", row.usbAdded, out);
    countField("usb_removed_count", row.usbRemoved, out);
    countField("kernel_new_count", row.kernelNew, out);
    countField("probe_failure_count", row.probeFailures, out);
    if (row.silent) {
        out += *row.silent ? ",\"silent\":true" : ",\"silent\":false";
    }
    // What a collector did not store whole, of a collector's copy only.
    if (row.sequence) {
        countField("missing_byte_count", row.sequence->missingBytes, out);
        countField("missing_place_count", row.sequence->missingPlaces, out);
        countField("cut_record_count", row.sequence->cut, out);
        countField("dropped_copy_count", row.sequence->copies, out);
        countField("late_record_count", row.sequence->late, out);
    }
    out += "}\n";
}

int showSummary(const Options& options, ToolIo& io) {
    const sys_seconds now = toolNow(io);
    SummarySink sink(options, io, now);
    auto read = readDevices(
        io.fs, ReadRequest{options.directory, options.fleet, options.devices, true}, sink);
    // Here the reading failed as a whole; returning before finish() leaves out the header of an
    // empty table.
    if (!read) {
        toolMessage(io, read.error().text);
        return 1;
    }
    sink.finish();
    return sink.complete() ? 0 : 1;
}

}  // namespace history
