#include "history/views/summary_view.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "history/model/fleet_reader.hpp"
#include "history/records/rfc3339.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/display_text.hpp"
#include "history/views/display_width.hpp"
#include "history/views/json_writer.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {
namespace {

using std::chrono::sys_seconds;

void timeField(std::string_view name, std::optional<sys_seconds> time, std::string& out) {
    if (time) {
        out += ",\"";
        out += name;
        out += "\":\"" + formatUtc(*time) + "\"";
    }
}

void countField(std::string_view name, std::size_t value, std::string& out) {
    out += ",\"";
    out += name;
    out += "\":" + std::to_string(value);
}

// The table's columns after the device's, each as wide as its header or the
// widest value it can ordinarily hold.
constexpr std::size_t timeWidth = 20;  // "2026-03-04T09:15:00Z"
struct Column {
    std::string_view head;
    std::size_t width;
};
constexpr std::array<Column, 9> columns = {{{"LAST RECORD", timeWidth},
                                            {"LAST START", timeWidth},
                                            {"LAST HEARD", timeWidth},
                                            {"USB", 3},
                                            {"ADDED", 5},
                                            {"REMOVED", 7},
                                            {"KERNEL", 6},
                                            {"FAILURES", 8},
                                            {"SILENT", 6}}};

// One line of the table: the cells filled with spaces to their columns, two
// spaces between, none after the last.
void appendRow(std::string_view device, std::size_t deviceWidth, std::size_t shownWidth,
               const std::array<std::string, columns.size()>& cells, std::string& out) {
    out += device;
    out.append(deviceWidth > shownWidth ? deviceWidth - shownWidth : 0, ' ');
    for (std::size_t i = 0; i < cells.size(); ++i) {
        out += "  ";
        out += cells[i];
        if (i + 1 < cells.size() && cells[i].size() < columns[i].width) {
            out.append(columns[i].width - cells[i].size(), ' ');
        }
    }
    out += '\n';
}

class SummarySink final : public ReadSink {
public:
    SummarySink(const Options& options, ToolIo& io, sys_seconds now)
        : options_(options), io_(io), now_(now) {}

    void listed(std::string_view name) override {
        std::string shown;
        appendDisplayText(name, shown);
        widest_ = std::max(widest_, displayWidth(shown));
    }

    void problem(const std::string& text) override {
        toolMessage(io_, text);
        complete_ = false;
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& device) override {
        return std::make_unique<Counter>(device.name, options_.filter);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        SummaryRow& row = static_cast<Counter&>(*sink).counter.row();
        row.lastRecord = report.lastRecord;
        row.lastHeard = report.heard.time;
        const Silence silence = silenceAt(report.heard.time, now_);
        row.silent = silence.silent;
        if (silence.note) {
            report.notes.push_back(*silence.note);
        }
        tellDeviceReport(io_, device.name, report, options_.fleet);
        complete_ = complete_ && report.complete();
        if (options_.json) {
            writeSummaryJson(row, io_.out);
        } else {
            writeRow(row);
        }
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

    [[nodiscard]] std::size_t deviceWidth() const {
        return std::max<std::size_t>(widest_, 6);  // "DEVICE"
    }

    void writeHeader() {
        std::array<std::string, columns.size()> heads;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            heads[i] = std::string(columns[i].head);
        }
        appendRow("DEVICE", deviceWidth(), 6, heads, io_.out);
        headerWritten_ = true;
    }

    void writeRow(const SummaryRow& row) {
        if (!headerWritten_) {
            writeHeader();
        }
        const auto time = [](std::optional<sys_seconds> at) { return at ? formatUtc(*at) : "-"; };
        std::string device;
        appendDisplayText(row.device, device);
        appendRow(device, deviceWidth(), displayWidth(device),
                  {time(row.lastRecord), time(row.lastStart), time(row.lastHeard),
                   row.usbDevices ? std::to_string(*row.usbDevices) : "-",
                   std::to_string(row.usbAdded), std::to_string(row.usbRemoved),
                   std::to_string(row.kernelNew), std::to_string(row.probeFailures),
                   row.silent ? (*row.silent ? "yes" : "no") : "-"},
                  io_.out);
    }

    const Options& options_;
    ToolIo& io_;
    sys_seconds now_;
    std::size_t widest_ = 0;
    bool headerWritten_ = false;
    bool complete_ = true;
};

}  // namespace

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
    out += "}\n";
}

int showSummary(const Options& options, ToolIo& io) {
    const sys_seconds now = std::chrono::floor<std::chrono::seconds>(
        io.now ? *io.now
               : std::chrono::time_point_cast<Instant::duration>(platform::wallClockNow()));
    SummarySink sink(options, io, now);
    auto read = readDevices(
        io.fs, ReadRequest{options.directory, options.fleet, options.devices, true}, sink);
    if (!read) {
        toolMessage(io, read.error().text);
        return 1;
    }
    sink.finish();
    return sink.complete() ? 0 : 1;
}

}  // namespace history
