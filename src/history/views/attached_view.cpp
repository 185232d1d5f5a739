/*
 * Writes the USB devices attached to each device, as table rows or JSON lines, with a total at the
 * end. readDevices drives an AttachedSink, which opens one TreeKeeper per device; the keeper holds
 * on to the last tree that fits the time limit, and done then picks from that tree, writes the
 * result and adds to the counts. finish must come after the reading, since it prints those counts.
 * Text output shares one header, written before the first row or, failing that, before the total.
 */
#include "history/views/attached_view.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "history/model/fleet_reader.hpp"
#include "history/model/usb_selection.hpp"
#include "history/views/device_column.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/display_text.hpp"
#include "history/views/display_width.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/time_text.hpp"

namespace history {
namespace {

using std::chrono::sys_seconds;

// A device's USB tree as of the time asked for: the last one recorded not
// after it (by the record's own time), in the log's order, kept by reference
// to the timeline's (one tree per device being read, however long its log).
class TreeKeeper final : public DeviceSink {
public:
    explicit TreeKeeper(std::optional<Instant> until) : until_(until) {}

    // Only whole trees matter here, so the timeline's entries are dropped.
    void add(Entry&& /*entry*/) override {}

    void usbTree(const UsbTreeSeen& seen) override {
        // A tree that is too late is passed over without ending the search, as a record further on
        // in the log may carry an earlier time.
        if (until_ && Instant(seen.time) > *until_) {
            return;
        }
        // Each tree that passes replaces the one before, so the last in the log's order wins even
        // if its time is the earlier one.
        tree = seen.devices;
        stamp = std::string(seen.stamp);
        since = seen.time;
    }

    std::shared_ptr<const std::vector<UsbDevice>> tree;
    std::string stamp;  // the record's, as written
    // Has a meaning only once `tree` is set; the writers test `tree` before they use it or
    // `stamp`.
    sys_seconds since;

private:
    std::optional<Instant> until_;
};

struct Column {
    std::string_view head;
    std::size_t width;
};

std::string interfacesText(const UsbDevice& device) {
    if (!device.dev) {
        // A line that was not understood, as it was printed.
        std::string shown;
        appendDisplayText(device.text, shown);
        return shown;
    }
    std::string text;
    // An interface 0 of class Hub without a driver gives "0: Hub ([none])", and a second interface
    // follows after ", ".
    for (const UsbInterface& interface : device.interfaces) {
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(interface.number) + ": ";
        appendDisplayText(interface.deviceClass.empty() ? "[unknown]" : interface.deviceClass,
                          text);
        text += " (";
        appendDisplayText(interface.driver.empty() ? "[none]" : interface.driver, text);
        text += ')';
    }
    return text;
}

// Keeps references to the options and the tool's streams, so both must outlive it.
class AttachedSink final : public ReadSink {
public:
    AttachedSink(const Options& options, ToolIo& io)
        : options_(options),
          io_(io),
          times_(io.zone, options.utc),
          selection_{options.usbClasses, options.usbDrivers} {}

    void listed(std::string_view name) override { column_.listed(name); }

    void problem(const std::string& text) override {
        toolMessage(io_, text);
        // Never set back to true: one problem anywhere makes the exit status 1, though the reading
        // and the output go on.
        complete_ = false;
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& /*device*/) override {
        return std::make_unique<TreeKeeper>(options_.filter.until);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        tellDeviceReport(io_, device.name, report, options_.fleet);
        complete_ = complete_ && report.complete();
        // The cast holds because open makes nothing but TreeKeepers; a change of type there must
        // be made here too.
        const auto& kept = static_cast<TreeKeeper&>(*sink);
        ++devices_;
        std::vector<UsbDevice> picked;
        if (kept.tree) {
            // Counted before the selection is applied, so the total tells devices with a tree from
            // devices with something to show.
            ++withTree_;
            for (const UsbDevice& usb : *kept.tree) {
                if (selection_.picks(usb)) {
                    picked.push_back(usb);
                }
            }
        }
        // A device with nothing picked is left out only when a selection is set; otherwise it
        // still gets its row or object, but does not count as shown. With three devices, one
        // without a tree, one with an empty tree and one with two USB devices, the counts are 3
        // read, 2 with a tree, 1 shown and 2 USB devices.
        if (!picked.empty()) {
            ++shown_;
            usbDevices_ += picked.size();
        } else if (!selection_.empty()) {
            return;
        }
        if (options_.json) {
            writeJson(device.name, kept, picked);
        } else {
            writeRows(device.name, kept, picked);
        }
        // Comes after each device written, so that output need not pile up until the whole fleet
        // is read.
        drainWhenFull(io_);
    }

    // The fleet's count, once every device is read.
    void finish() {
        if (options_.json) {
            io_.out += "{\"kind\":\"attached-total\",\"device_count\":" + std::to_string(devices_) +
                       ",\"device_with_tree_count\":" + std::to_string(withTree_) +
                       ",\"device_shown_count\":" + std::to_string(shown_) +
                       ",\"usb_device_count\":" + std::to_string(usbDevices_) + "}\n";
            return;
        }
        // With no row written the header is still due, so the table has the same shape when
        // nothing was found.
        if (!headerWritten_) {
            writeHeader();
        }
        io_.out += "total: " + counted(usbDevices_, "USB device") + " on " +
                   std::to_string(shown_) + " of " + counted(devices_, "device") + "\n";
    }

    [[nodiscard]] bool complete() const { return complete_; }

private:
    static std::string counted(std::size_t n, std::string_view what) {
        return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
    }

    [[nodiscard]] std::array<Column, 6> columns() const {
        // The minimum of 6 is the length of the heading "DEVICE". The last column has width 0
        // because appendRow never pads it.
        return {{{"DEVICE", std::max<std::size_t>(column_.width(), 6)},
                 {"SINCE", times_.width()},
                 {"PATH", 7},
                 {"DEV", 3},
                 {"SPEED", 5},
                 {"INTERFACES", 0}}};
    }

    // One line of the table: each cell filled with spaces to its column,
    // two spaces between, none after the last.
    void appendRow(const std::array<std::string, 6>& cells) {
        const auto widths = columns();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                io_.out += "  ";
            }
            io_.out += cells[i];
            // Padding goes by the width on screen, not by bytes. "1-1" under PATH, 7 wide, gets 4
            // spaces and then the 2 between columns; a cell wider than its column is not cut and
            // pushes the rest of its row to the right.
            const std::size_t shown = displayWidth(cells[i]);
            if (i + 1 < cells.size() && shown < widths[i].width) {
                io_.out.append(widths[i].width - shown, ' ');
            }
        }
        io_.out += '\n';
    }

    void writeHeader() {
        std::array<std::string, 6> heads;
        const auto widths = columns();
        for (std::size_t i = 0; i < heads.size(); ++i) {
            heads[i] = std::string(widths[i].head);
        }
        appendRow(heads);
        headerWritten_ = true;
    }

    void writeRows(std::string_view name, const TreeKeeper& kept,
                   const std::vector<UsbDevice>& picked) {
        if (!headerWritten_) {
            writeHeader();
        }
        std::string device;
        column_.append(name, device);
        const std::string since = kept.tree ? times_(kept.since) : "-";
        // Two different cases end here: a tree that holds no device keeps its time under SINCE,
        // while a device without a tree shows "-" there.
        if (picked.empty()) {
            appendRow({device, since, "-", "-", "-",
                       kept.tree ? "nothing attached" : "no USB tree recorded"});
            return;
        }
        for (const UsbDevice& usb : picked) {
            std::string path;
            // Path and speed come from the log, so they are escaped before they reach the
            // terminal.
            appendDisplayText(usb.path, path);
            std::string speed;
            appendDisplayText(usb.speed.value_or("-"), speed);
            appendRow({device, since, path, usb.dev ? std::to_string(*usb.dev) : "-", speed,
                       interfacesText(usb)});
        }
    }

    void writeJson(std::string_view name, const TreeKeeper& kept,
                   const std::vector<UsbDevice>& picked) {
        io_.out += "{\"kind\":\"attached\",\"device\":";
        appendJsonString(name, io_.out);
        if (kept.tree) {
            io_.out += ",\"since\":";
            appendJsonString(kept.stamp, io_.out);
            // The `true` asks for UTC whatever the options say, since this field is UTC by its
            // name; "since" above keeps the record's own spelling.
            io_.out += ",\"since_utc\":\"" + TimeText(io_.zone, true)(kept.since) + "\"";
        }
        // Written without a tree as well, from an empty `picked`; the lack of "since" tells that
        // case from a tree with nothing attached.
        appendUsbDeviceField("usb_devices", picked, io_.out);
        io_.out += "}\n";
    }

    const Options& options_;
    ToolIo& io_;
    TimeText times_;
    UsbSelection selection_;
    DeviceColumn column_;
    bool headerWritten_ = false;
    bool complete_ = true;
    std::size_t devices_ = 0;     // read
    std::size_t withTree_ = 0;    // of those, with a USB tree recorded
    std::size_t shown_ = 0;       // with a USB device shown
    std::size_t usbDevices_ = 0;  // shown
};

}  // namespace

int showAttached(const Options& options, ToolIo& io) {
    AttachedSink sink(options, io);
    auto read =
        readDevices(io.fs, ReadRequest{options.directory, options.fleet, options.devices}, sink);
    // When the reading as a whole fails there is no total line, as its counts would cover only
    // part of the fleet.
    if (!read) {
        toolMessage(io, read.error().text);
        return 1;
    }
    sink.finish();
    return sink.complete() ? 0 : 1;
}

}  // namespace history
