/*
 * Writes the state of each device in the Prometheus text format, as gauges grouped by metric.
 * readDevices drives the sink: open() gives a device its counter, and done() turns that counter
 * and the device's report into samples. Devices finish one at a time but the output runs metric by
 * metric, so the samples pass through an external sort. finish() must follow the last done(), as
 * it writes the sorted samples and the device total. Failures gather in one flag that decides the
 * exit status.
 */
#include "history/views/prometheus_view.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "history/files/external_sort.hpp"
#include "history/model/fleet_reader.hpp"
#include "history/model/health_counter.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/display_text.hpp"

namespace history {
namespace {

using std::chrono::sys_seconds;

// Both members are views, so they must refer to text that outlives them, as the string literals
// below do.
struct Metric {
    std::string_view name;
    std::string_view help;
};

// In the order they are written.
enum MetricIndex : std::uint8_t {
    // Each value is an index into `metrics` and also the first byte of a sort key, so it fixes the
    // place in the output. A change here needs the same change in the table.
    lastHeard,
    lastRecord,
    usbAttached,
    silent,
    probeFailures,
    kernelNew,
    readComplete,
};
// One row for each MetricIndex value, in the same order: a row out of place would put samples
// under another metric's name.
constexpr std::array<Metric, 7> metrics = {{
    {"tallowfen_last_heard_timestamp_seconds",
     "When the collector last heard from the device (Unix time)."},
    {"tallowfen_last_record_timestamp_seconds",
     "The time of the last record in the device's log (Unix time)."},
    {"tallowfen_usb_devices_attached",
     "USB devices attached at the device's last USB tree recorded, buses not counted."},
    {"tallowfen_silent",
     "1 when the device is silent: not heard from for two heartbeats and a margin."},
    {"tallowfen_usb_probe_failures",
     "Failed runs of the device's USB probe within the window (by default the last hour)."},
    {"tallowfen_kernel_messages_new",
     "Kernel lines new on the device within the window (by default the last hour), those "
     "matching the pattern where one is given."},
    {"tallowfen_read_complete", "1 when the device's log directory was read whole."},
}};
// Kept out of the table because it carries no device label and is written once, after the sorted
// samples.
constexpr Metric devicesMetric{"tallowfen_devices",
                               "Devices read: the log directories of the collector's root."};

// The help text is not escaped, so it must hold no backslash or line break.
void appendHeader(const Metric& metric, std::string& out) {
    out += "# HELP ";
    out += metric.name;
    out += ' ';
    out += metric.help;
    out += "\n# TYPE ";
    out += metric.name;
    out += " gauge\n";
}

// `{device="NAME"}`: the name as text shows it, then escaped for the format.
std::string deviceLabel(std::string_view name) {
    // The display form is made first, so a backslash it brings in is doubled below like one in the
    // name itself. The name a"b becomes {device="a\"b"}.
    std::string shown;
    appendDisplayText(name, shown);
    std::string label = "{device=\"";
    for (const char c : shown) {
        switch (c) {
            case '\\':
                label += "\\\\";
                break;
            case '"':
                label += "\\\"";
                break;
            case '\n':
                label += "\\n";
                break;
            default:
                label += c;
        }
    }
    return label + "\"}";
}

// The metric's byte comes first, then the device number in eight bytes, highest first, so
// comparing bytes orders by metric and then by number. Metric 2 with device 258 gives 2, six
// zeros, 1, 2. With the lowest byte first, device 256 would come before device 1.
std::string sortKey(MetricIndex metric, std::uint64_t device) {
    std::string key(1, static_cast<char>(metric));
    for (int shift = 56; shift >= 0; shift -= 8) {
        key += static_cast<char>((device >> shift) & 0xff);
    }
    return key;
}

class PrometheusSink final : public ReadSink {
public:
    PrometheusSink(const Options& options, ToolIo& io, sys_seconds now)
        : options_(options), io_(io), now_(now), samples_(temporaryDirectory()) {}

    void problem(const std::string& text) override {
        toolMessage(io_, text);
        complete_ = false;
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& device) override {
        // The counter gets a pointer into the options, or null without a pattern, so the options
        // must outlive it.
        return std::make_unique<Counter>(device.name, options_.filter,
                                         options_.grep ? &*options_.grep : nullptr);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        ++devices_;
        // The cast holds because open() creates nothing but Counter objects.
        auto& counter = static_cast<Counter&>(*sink).counter;
        const SummaryRow& row = counter.row();
        const Silence silence = silenceAt(report.heard.time, now_);
        if (silence.note) {
            // Added before the report is told, so that it comes out with the device's other notes.
            report.notes.push_back(*silence.note);
        }
        tellDeviceReport(io_, device.name, report, options_.fleet);
        complete_ = complete_ && report.complete();
        const std::string label = deviceLabel(device.name);
        const auto sample = [&](MetricIndex metric, std::optional<long long> value) {
            // A missing value gives no sample at all, since a 0 would read as a measured value.
            if (value) {
                samples_.add(sortKey(metric, device.ordinal), std::string(metrics[metric].name) +
                                                                  label + " " +
                                                                  std::to_string(*value) + "\n");
            }
        };
        const auto seconds = [](std::optional<sys_seconds> time) -> std::optional<long long> {
            return time ? std::optional<long long>(time->time_since_epoch().count()) : std::nullopt;
        };
        sample(lastHeard, seconds(report.heard.time));
        sample(lastRecord, seconds(report.lastRecord));
        sample(usbAttached,
               row.usbDevices ? std::optional<long long>(*row.usbDevices) : std::nullopt);
        // The outer optional says whether silence could be judged, the inner value is the answer:
        // false is written as 0, while an empty one writes nothing.
        sample(silent,
               silence.silent ? std::optional<long long>(*silence.silent ? 1 : 0) : std::nullopt);
        sample(probeFailures, static_cast<long long>(row.probeFailures));
        sample(kernelNew, static_cast<long long>(counter.kernelMatching()));
        sample(readComplete, report.complete() ? 1 : 0);
    }

    // Every metric in turn, its samples in the devices' name order.
    void finish() {
        if (const auto error = samples_.fileError()) {
            toolMessage(io_, error->text);
        }
        std::size_t next = 0;  // the next metric whose header is due
        // Catches up on headers, so a metric without samples still gets its own. If the first key
        // belongs to metric 2, headers 0, 1 and 2 are written and `next` becomes 3; a further
        // sample of metric 2 adds none.
        const auto headersUpTo = [&](std::size_t metric) {
            for (; next <= metric && next < metrics.size(); ++next) {
                appendHeader(metrics[next], io_.out);
            }
        };
        auto written = samples_.visitInOrder([&](std::string_view key, std::string_view line) {
            headersUpTo(static_cast<unsigned char>(key.front()));
            io_.out += line;
            drainWhenFull(io_);
        });
        // Adds the headers after the last metric that had a sample, or all seven when there were
        // no samples.
        headersUpTo(metrics.size() - 1);
        appendHeader(devicesMetric, io_.out);
        io_.out += std::string(devicesMetric.name) + " " + std::to_string(devices_) + "\n";
        // Checked after the remaining headers and the total are written, so these appear even when
        // the visit failed part way.
        if (!written) {
            toolMessage(io_, written.error().text);
            complete_ = false;
        }
        // Samples the sort did not take are missing from the output, so their number is told and
        // the run counts as incomplete.
        if (const std::uint64_t left = samples_.refused(); left > 0) {
            toolMessage(io_, std::to_string(left) + (left == 1 ? " sample" : " samples") +
                                 " not written: no room to keep them in order");
            complete_ = false;
        }
    }

    [[nodiscard]] bool complete() const { return complete_; }
    void incomplete() { complete_ = false; }

private:
    struct Counter final : DeviceSink {
        Counter(std::string device, TimeFilter window, const MessagePattern* pattern)
            : counter(std::move(device), window, pattern) {}
        void add(Entry&& entry) override { counter.add(entry); }
        HealthCounter counter;
    };

    const Options& options_;
    ToolIo& io_;
    sys_seconds now_;
    ExternalSort samples_;
    std::size_t devices_ = 0;
    bool complete_ = true;
};

}  // namespace

int showPrometheus(const Options& options, ToolIo& io) {
    // Taken once, so every device's silence is judged against the same instant, however long the
    // reading takes.
    const sys_seconds now = toolNow(io);
    PrometheusSink sink(options, io, now);
    auto read = readDevices(
        io.fs, ReadRequest{options.directory, options.fleet, options.devices, true}, sink);
    if (!read) {
        toolMessage(io, read.error().text);
        sink.incomplete();
    }
    // Written even when the root could not be read: tallowfen_devices 0
    // then says so, where a file left as it was would show old values as
    // new.
    sink.finish();
    return sink.complete() ? 0 : 1;
}

}  // namespace history
