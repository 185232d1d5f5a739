#pragma once
// The one reader behind every view: the devices of a fleet's root (every
// device directory, or those named; fleet_directory.hpp) or one log
// directory alone, each read with the same rules (device_reader.hpp).
//
// A view takes part through a ReadSink. It opens a DeviceSink for each
// device, which takes that device's entries in the order of its log, on the
// thread that reads the device; once the device is read, the view is told,
// with its report, on the calling thread and in name order, whatever the
// order the readers finish in. Up to four devices are read at once (as many
// as there are cores); of those only one at a time holds a large reading
// (read_budget.hpp), and no reader runs more than a few dozen devices ahead
// of the next one the view is told of, so memory stays bounded however many
// devices there are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "history/model/device_reader.hpp"
#include "history/model/entry.hpp"
#include "platform/error.hpp"
#include "platform/file_system.hpp"

namespace history {

struct DeviceId {
    std::uint64_t ordinal = 0;  // its place in name order
    std::string name;           // the directory's name (a lone directory's last component)
};

// Takes one device's entries, as they are made.
class DeviceSink {
public:
    virtual ~DeviceSink() = default;
    virtual void add(Entry&& entry) = 0;
    // Every USB tree the log records, in the log's order among the entries
    // (timeline.hpp): for a view that wants the tree itself.
    virtual void usbTree(const UsbTreeSeen& /*tree*/) {}
};

class ReadSink {
public:
    virtual ~ReadSink() = default;
    // Each device's name as the root is listed, before any is read, in no
    // particular order.
    virtual void listed(std::string_view /*name*/) {}
    // What the root holds or lacks that cannot be read (a link, a device
    // asked for and not there), before any device is read; or, after the
    // devices, why some could not be read at all.
    virtual void problem(const std::string& text) = 0;
    // On the thread that reads the device.
    virtual std::unique_ptr<DeviceSink> open(const DeviceId& device) = 0;
    // On the calling thread, in name order.
    virtual void done(const DeviceId& device, DeviceReport&& report,
                      std::unique_ptr<DeviceSink> sink) = 0;
};

struct ReadRequest {
    std::string directory;             // the log directory, or the fleet's root
    bool fleet = false;                // `directory` holds one directory per device
    std::vector<std::string> devices;  // of the fleet, those to read; empty: all
    bool lastHeard = false;            // read each device's last-heard too
};

// Fails when the fleet's root cannot be listed (nothing is read then).
platform::Result<> readDevices(platform::FileSystem& fs, const ReadRequest& request,
                               ReadSink& sink);

// How many devices are read at once: the machine's cores, up to four.
unsigned readerCount(std::uint64_t devices);

// The name a lone log directory goes by: its last component.
std::string directoryName(std::string_view directory);

}  // namespace history
