#include "history/model/fleet_reader.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "history/files/fleet_directory.hpp"
#include "history/model/read_budget.hpp"
#include "history/model/usb_tree_cache.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/path.hpp"
#include "platform/thread.hpp"

namespace history {
namespace {

// How far the readers may run ahead of the device the view is told of next.
constexpr std::size_t readAhead = 64;

// Devices read by a pool and handed to the view in the order they were
// given. The calling thread gives the devices and tells the view; while it
// would otherwise wait, it reads devices itself.
class OrderedReads {
public:
    OrderedReads(platform::FileSystem& fs, ReadSink& sink, DeviceReadOptions options,
                 unsigned readers)
        : fs_(fs), sink_(sink), options_(options) {
        for (unsigned k = 1; k < readers; ++k) {
            auto thread = platform::Thread::start([this] { work(); });
            if (!thread) {
                // No room for another (a limit on address space or threads):
                // those started read, the calling thread among them.
                break;
            }
            threads_.push_back(std::move(*thread));
        }
    }
    OrderedReads(const OrderedReads&) = delete;
    OrderedReads& operator=(const OrderedReads&) = delete;
    ~OrderedReads() { finish(); }

    void add(DeviceId id, DeviceLocation where) {
        std::unique_lock lock(mutex_);
        while (slots_.size() >= readAhead) {
            progress(lock);
        }
        slots_.push_back(Slot{std::move(id), std::move(where)});
        changed_.notify_all();
    }

    // Every device given is read and told of.
    void finish() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        while (!slots_.empty()) {
            progress(lock);
        }
        lock.unlock();
        threads_.clear();  // joins them
    }

private:
    struct Slot {
        DeviceId id;
        DeviceLocation where;
        bool taken = false;
        bool read = false;
        DeviceReport report = {};
        std::unique_ptr<DeviceSink> sink = {};
    };

    // Reads the slot's device, with the lock given up meanwhile, with the
    // reading thread's cache of trees.
    void read(Slot& slot, std::unique_lock<std::mutex>& lock, UsbTreeCache& trees) {
        slot.taken = true;
        ++nextToTake_;
        lock.unlock();
        auto sink = sink_.open(slot.id);
        DeviceSink* into = sink.get();
        DeviceReadOptions options = options_;
        options.trees = &trees;
        DeviceReport report = readDevice(
            fs_, slot.where, [into](Entry&& entry) { into->add(std::move(entry)); }, options,
            [into](const UsbTreeSeen& tree) { into->usbTree(tree); });
        lock.lock();
        slot.report = std::move(report);
        slot.sink = std::move(sink);
        slot.read = true;
        changed_.notify_all();
    }

    // The slot of the next device no reader has taken, if any.
    Slot* untaken() {
        const std::uint64_t at = nextToTake_ - told_;
        return at < slots_.size() ? &slots_[at] : nullptr;
    }

    // One step of the calling thread: tell the view of the next device if it
    // is read, else read one, else wait for a reader.
    void progress(std::unique_lock<std::mutex>& lock) {
        if (!slots_.empty() && slots_.front().read) {
            Slot slot = std::move(slots_.front());
            slots_.pop_front();
            ++told_;
            lock.unlock();
            sink_.done(slot.id, std::move(slot.report), std::move(slot.sink));
            lock.lock();
            changed_.notify_all();
        } else if (Slot* next = untaken()) {
            read(*next, lock, callerTrees_);
        } else {
            changed_.wait(lock);
        }
    }

    void work() {
        UsbTreeCache trees;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (Slot* next = untaken()) {
                read(*next, lock, trees);
            } else if (closed_) {
                return;
            } else {
                changed_.wait(lock);
            }
        }
    }

    platform::FileSystem& fs_;
    ReadSink& sink_;
    DeviceReadOptions options_;
    UsbTreeCache callerTrees_;  // the calling thread's
    std::mutex mutex_;
    std::condition_variable changed_;
    // The devices given and not yet told of, in order; a deque keeps the
    // slots in place while readers work on them.
    std::deque<Slot> slots_;
    std::uint64_t told_ = 0;
    std::uint64_t nextToTake_ = 0;
    bool closed_ = false;
    std::vector<platform::Thread> threads_;  // last: joined before the rest goes
};

}  // namespace

unsigned readerCount(std::uint64_t devices) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::min<std::uint64_t>({cores, 4, std::max<std::uint64_t>(devices, 1)}));
}

std::string directoryName(std::string_view directory) {
    while (directory.size() > 1 && directory.ends_with('/')) {
        directory.remove_suffix(1);
    }
    const std::size_t slash = directory.rfind('/');
    return std::string(slash == std::string_view::npos || directory.size() == 1
                           ? directory
                           : directory.substr(slash + 1));
}

platform::Result<> readDevices(platform::FileSystem& fs, const ReadRequest& request,
                               ReadSink& sink) {
    DeviceReadOptions options;
    options.lastHeard = request.lastHeard;
    if (!request.fleet) {
        OrderedReads reads(fs, sink, options, 1);
        const std::string name = directoryName(request.directory);
        sink.listed(name);
        reads.add(DeviceId{0, name}, DeviceLocation{-1, name, request.directory});
        reads.finish();
        return {};
    }
    auto fleet = openFleetDirectory(fs, request.directory, request.devices,
                                    [&sink](std::string_view name) { sink.listed(name); });
    if (!fleet) {
        return fleet.failure();
    }
    for (const std::string& problem : fleet->problems) {
        sink.problem(problem);
    }
    SharedReadBudget budget;
    options.inFleet = true;
    options.budget = &budget;
    OrderedReads reads(fs, sink, options, readerCount(fleet->names->size()));
    std::uint64_t ordinal = 0;
    std::uint64_t notRead = 0;  // once memory ran short
    auto visited = fleet->names->visitInOrder([&](std::string_view name, std::string_view) {
        if (notRead > 0 || platform::memoryRanShort()) {
            ++notRead;
            return;
        }
        reads.add(DeviceId{ordinal++, std::string(name)},
                  DeviceLocation{fleet->root.get(), std::string(name),
                                 platform::joinPath(request.directory, name)});
    });
    reads.finish();
    if (notRead > 0) {
        sink.problem("out of memory after reading " + std::to_string(ordinal) +
                     " devices: " + std::to_string(notRead) + " more not read");
    }
    if (!visited) {
        sink.problem(visited.error().text + ": the devices after the first " +
                     std::to_string(ordinal) + " were not read");
    }
    if (const std::uint64_t left = fleet->names->refused(); left > 0) {
        // Only with no room for the temporary file and names of many megabytes.
        sink.problem(fleet->names->fileError().value_or(platform::Error{}).text + ": " +
                     std::to_string(left) + " devices not read, their names could not be kept");
    }
    return {};
}

}  // namespace history
