/*
 * Reads the devices' histories on several threads and prints them as one timeline, or as a table
 * of warnings. The calling thread and its helpers take device indices from a shared counter; each
 * formats its entries as text for a store that orders them by time, or adds them to the warnings
 * table. Messages are kept per device and told once the threads are joined. An error from the
 * store ends the run before the timeline is written.
 */
#include "history/views/fleet_history.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/files/fleet_directory.hpp"
#include "history/model/device_history.hpp"
#include "history/model/entry_selector.hpp"
#include "history/model/read_budget.hpp"
#include "history/model/repeat_folder.hpp"
#include "history/views/display_text.hpp"
#include "history/views/display_width.hpp"
#include "history/views/entry_store.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/text_writer.hpp"
#include "history/views/warnings.hpp"
#include "platform/path.hpp"

namespace history {
// How many devices are read at once: the machine's cores, up to four. Each
// reader holds one device's reading at a time.
unsigned readerCount(std::size_t devices) {
    // The library may report 0 cores when it cannot tell, so that is raised to 1. No devices count
    // as one, which keeps the result between 1 and 4: 8 cores give 2 readers for 2 devices and 4
    // for 100.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::min<std::size_t>({cores, 4, std::max<std::size_t>(devices, 1)}));
}

int runFleetHistory(const Options& options, ToolIo& io) {
    auto devices = listFleetDevices(io.fs, options.directory, options.devices);
    if (!devices) {
        toolMessage(io, devices.error().text);
        return 1;
    }
    for (const std::string& problem : devices->problems) {
        toolMessage(io, problem);
    }
    // The timeline's entries wait in a file; the warnings' table needs none.
    std::optional<EntryStore> store;
    if (!options.warnings) {
        auto opened = EntryStore::open(temporaryDirectory());
        if (!opened) {
            toolMessage(io, opened.error().text);
            return 1;
        }
        store.emplace(std::move(*opened));
    }
    const std::vector<std::string>& names = devices->names;
    // Measured on the displayed form of each name, which can differ in length from its bytes, and
    // before reading starts, since the readers format entries with this width as they go.
    std::size_t widest = 0;
    for (const std::string& name : names) {
        std::string shown;
        appendDisplayText(name, shown);
        widest = std::max(widest, displayWidth(shown));
    }
    const std::size_t width = deviceColumnWidth(widest);

    // What each device's reading had to say, told in device order once all
    // are read.
    struct Said {
        std::vector<std::string> messages;
        bool complete = true;
    };
    // Sized before the threads start. Each reader writes only the element whose index it took, so
    // this needs no lock as long as the vector is not resized.
    std::vector<Said> said(names.size());
    SharedReadBudget budget;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> storeFailed{false};
    std::mutex storeErrorMutex;
    std::optional<platform::Error> storeError;
    WarningTable table;
    const auto readDevices = [&] {
        std::string text;
        // The increment gives each index to one reader; running past the end just stops that
        // reader. With 3 devices and 2 readers, 0 to 2 are read, and 3 and 4 end the two loops.
        for (std::size_t i; !storeFailed && (i = next++) < names.size();) {
            const std::string& name = names[i];
            RepeatFolder folder;
            EntrySelector selector(options.filter, [&](Entry&& entry) {
                if (options.warnings) {
                    table.add(entry, static_cast<std::uint32_t>(i));
                    return;
                }
                // After a store error a device already being read is still read to its end, but
                // its entries are dropped.
                if (storeFailed) {
                    return;
                }
                folder.fold(entry);
                text.clear();
                if (options.json) {
                    writeJson(entry, text, name);
                } else {
                    writeText(entry, io.colour, text, DeviceColumn{name, width}, options.utc);
                }
                // The index serves as the source number, so entries with equal times follow the
                // order of `names`, whichever reader was faster.
                if (auto added =
                        store->add(entry.countedTime(), static_cast<std::uint32_t>(i), text);
                    !added) {
                    // Two readers may fail at the same moment: the lock keeps their writes apart,
                    // and the later error stays.
                    const std::lock_guard guard(storeErrorMutex);
                    storeError = added.error();
                    storeFailed = true;
                }
                if (text.capacity() > 65536) {
                    // A large entry's buffer is not kept past the large reading.
                    std::string().swap(text);
                }
            });
            auto report = readDeviceHistoryAt(
                io.fs, devices->root.get(), name, platform::joinPath(options.directory, name),
                [&selector](Entry&& entry) { selector.add(std::move(entry)); }, &budget);
            // Done before the report is checked, so a failed reading finishes its selector too.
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
    // Starts at 1 because the calling thread reads as well: one reader starts no thread, four
    // start three.
    for (unsigned k = 1; k < readerCount(names.size()); ++k) {
        readers.emplace_back(readDevices);
    }
    readDevices();
    // The results are read without a lock from here on, so no reader may still be running.
    readers.clear();  // joins them
    if (storeError) {
        toolMessage(io, storeError->text);
        return 1;
    }
    bool complete = devices->problems.empty();
    for (const Said& device : said) {
        for (const std::string& text : device.messages) {
            toolMessage(io, text);
        }
        complete = complete && device.complete;
    }
    if (options.warnings) {
        if (const auto note = warningsLeftOutNote(table)) {
            toolMessage(io, "note: " + *note);
        }
        writeWarnings(table, options.json, names, io);
        return complete ? 0 : 1;
    }

    // The warnings branch has returned by now, so `store` holds a value.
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
