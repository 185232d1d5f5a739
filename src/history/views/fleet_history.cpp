#include "history/views/fleet_history.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/model/device_history.hpp"
#include "history/model/entry_selector.hpp"
#include "history/views/display_text.hpp"
#include "history/views/entry_store.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/text_writer.hpp"

namespace history {
namespace {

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
    const std::set<std::string> wanted(options.devices.begin(), options.devices.end());
    for (const std::string& name : wanted) {
        if (present.contains(name)) {
            devices.names.push_back(name);
        } else {
            toolMessage(io, "no device " + name + " in " + options.directory);
            devices.complete = false;
        }
    }
    return devices;
}

}  // namespace

// How many devices are read at once: the machine's cores, up to four. Each
// reader holds one device's reading at a time.
unsigned readerCount(std::size_t devices) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::min<std::size_t>({cores, 4, std::max<std::size_t>(devices, 1)}));
}

int runFleetHistory(const Options& options, ToolIo& io) {
    auto devices = devicesToRead(options, io);
    if (!devices) {
        toolMessage(io, devices.error().text);
        return 1;
    }
    auto store = EntryStore::open(temporaryDirectory());
    if (!store) {
        toolMessage(io, store.error().text);
        return 1;
    }
    const std::vector<std::string>& names = devices->names;
    std::size_t width = 0;
    for (const std::string& name : names) {
        std::string shown;
        appendDisplayText(name, shown);
        width = std::max(width, shown.size());
    }

    // What each device's reading had to say, told in device order once all
    // are read.
    struct Said {
        std::vector<std::string> messages;
        bool complete = true;
    };
    std::vector<Said> said(names.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> storeFailed{false};
    std::mutex storeErrorMutex;
    std::optional<platform::Error> storeError;
    const auto readDevices = [&] {
        std::string text;
        for (std::size_t i; !storeFailed && (i = next++) < names.size();) {
            const std::string& name = names[i];
            EntrySelector selector(options.filter, [&](Entry&& entry) {
                if (storeFailed) {
                    return;
                }
                text.clear();
                if (options.json) {
                    writeJson(entry, text, name);
                } else {
                    writeText(entry, io.colour, text, DeviceColumn{name, width});
                }
                if (auto added = store->add(entry.time, static_cast<std::uint32_t>(i), text);
                    !added) {
                    const std::lock_guard guard(storeErrorMutex);
                    storeError = added.error();
                    storeFailed = true;
                }
            });
            auto report =
                readDeviceHistory(io.fs, joinPath(options.directory, name),
                                  [&selector](Entry&& entry) { selector.add(std::move(entry)); });
            selector.finish();
            Said& mine = said[i];
            if (!report) {
                mine.messages.push_back(report.error().text);
                mine.complete = false;
                continue;
            }
            for (const auto& error : report->errors) {
                mine.messages.push_back(error.text);
            }
            for (const auto& note : report->notes) {
                mine.messages.push_back("note: " + name + ": " + note);
            }
            mine.complete = report->errors.empty();
        }
    };
    std::vector<std::jthread> readers;
    for (unsigned k = 1; k < readerCount(names.size()); ++k) {
        readers.emplace_back(readDevices);
    }
    readDevices();
    readers.clear();  // joins them
    if (storeError) {
        toolMessage(io, storeError->text);
        return 1;
    }
    bool complete = devices->complete;
    for (const Said& device : said) {
        for (const std::string& text : device.messages) {
            toolMessage(io, text);
        }
        complete = complete && device.complete;
    }

    auto written = store->writeOrdered([&io](std::string_view piece) {
        io.out += piece;
        drainWhenFull(io);
    });
    if (!written) {
        toolMessage(io, written.error().text);
        return 1;
    }
    return complete ? 0 : 1;
}

}  // namespace history
