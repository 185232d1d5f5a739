/*
 * Merges the histories of several devices into one output ordered by time. The device names are
 * settled first, then each device is read in turn and its selected entries are rendered at once
 * and put into an EntryStore under their time; only when the last device is done does the store
 * write them out in order. A device that fails is reported and the others are still read, but the
 * exit status becomes 1. A failure of the listing or the store ends the run.
 */
#include "history/fleet_history.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "history/device_history.hpp"
#include "history/entry_store.hpp"
#include "history/json_writer.hpp"
#include "history/text_writer.hpp"
#include "history/timeline.hpp"

namespace history {
namespace {

constexpr std::string_view program = "tallowfen-history: ";
constexpr std::size_t drainAt = 65536;

void message(ToolIo& io, std::string_view text) {
    io.err += program;
    io.err += text;
    io.err += '\n';
}

// Adds no second slash: "logs/" and "logs" both give "logs/a" for the name "a".
std::string joinPath(const std::string& directory, const std::string& name) {
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// The device directories to read, in name order; what cannot be found is
// reported and counts as a failure.
struct Devices {
    std::vector<std::string> names;
    bool complete = true;
};

platform::Result<Devices> devicesToRead(const Options& options, ToolIo& io) {
    auto listing = io.fs.listDirectory(options.directory);
    if (!listing) {
        return platform::unexpected(
            platform::systemError("open", options.directory, listing.error()));
    }
    std::set<std::string> present;
    for (const auto& entry : *listing) {
        if (entry.isDirectory) {
            present.insert(entry.name);
        }
    }
    Devices devices;
    if (options.devices.empty()) {
        devices.names.assign(present.begin(), present.end());
        if (devices.names.empty()) {
            return platform::unexpected(
                platform::Error{"no device directories in " + options.directory});
        }
        return devices;
    }
    // The set drops repeats and sorts: asking for b, a, b reads a, then b.
    const std::set<std::string> wanted(options.devices.begin(), options.devices.end());
    for (const std::string& name : wanted) {
        if (present.contains(name)) {
            devices.names.push_back(name);
        } else {
            message(io, "no device " + name + " in " + options.directory);
            // The devices found are still read. If none of those asked for is there, the list is
            // empty, nothing is written and the exit status is 1.
            devices.complete = false;
        }
    }
    return devices;
}

}  // namespace

int runFleetHistory(const Options& options, ToolIo& io) {
    auto devices = devicesToRead(options, io);
    if (!devices) {
        message(io, devices.error().text);
        return 1;
    }
    auto store = EntryStore::open(temporaryDirectory());
    if (!store) {
        message(io, store.error().text);
        return 1;
    }
    // Entries are rendered while devices are still being read, so the column's width must be known
    // before the first one. It is measured on the display form of the names, which may differ in
    // length from the raw name.
    std::size_t width = 0;
    for (const std::string& name : devices->names) {
        std::string shown;
        appendDisplayText(name, shown);
        width = std::max(width, shown.size());
    }

    bool complete = devices->complete;
    std::optional<platform::Error> storeError;
    std::string text;
    for (const std::string& name : devices->names) {
        EntrySelector selector(options.filter, [&](Entry&& entry) {
            // The callback returns nothing and so cannot stop the reading: after the first store
            // error it drops what still comes, and the error is looked at once the device is done.
            if (storeError) {
                return;
            }
            text.clear();
            if (options.json) {
                writeJson(entry, text, name);
            } else {
                writeText(entry, io.colour, text, DeviceColumn{name, width});
            }
            if (auto added = store->add(entry.time, text); !added) {
                storeError = added.error();
            }
        });
        auto report =
            readDeviceHistory(io.fs, joinPath(options.directory, name),
                              [&selector](Entry&& entry) { selector.add(std::move(entry)); });
        selector.finish();
        if (storeError) {
            message(io, storeError->text);
            return 1;
        }
        if (!report) {
            message(io, report.error().text);
            complete = false;
            continue;
        }
        for (const auto& error : report->errors) {
            message(io, error.text);
        }
        for (const auto& note : report->notes) {
            message(io, "note: " + name + ": " + note);
        }
        // Notes leave the exit status alone; errors turn it to 1.
        complete = complete && report->errors.empty();
    }

    // Output past drainAt bytes is handed on as it grows; a smaller rest stays in io.out for the
    // caller.
    auto written = store->writeOrdered([&io](std::string_view piece) {
        io.out += piece;
        if (io.drain && io.out.size() >= drainAt) {
            io.drain(io.out);
        }
    });
    if (!written) {
        message(io, written.error().text);
        return 1;
    }
    return complete ? 0 : 1;
}

}  // namespace history
