#pragma once
// Following, after the first reading: one device's log directory, or every
// device of a fleet's root (or those named), each device followed as
// device_follower.hpp says, and the device directories that appear in the
// root read from their start. Each look lists the root (or takes the names
// given) and looks at every device once.
//
// Memory stays bounded whatever the number of devices. Only the devices
// active most recently are followed (their timeline's state and the log
// open), up to `FollowLimits`; the one thing kept of every device is 16
// bytes: a hash of its name and the mark of the last record shown
// (record_mark.hpp). A device not followed is looked at by its log.log's
// time of change: once that is later than the look before (the first
// reading's start, at first), its log is read again from its oldest backup,
// its entries up to the mark replayed to rebuild the state, and it is
// followed from there; the device active longest ago is let go in its place.
// That costs what reading the device costs at the start, each time a device
// not followed becomes active again. File times are the file system's clock;
// a margin of a few seconds lets a clock a little behind count, at the cost
// of reading a device again for nothing now and then.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/model/device_follower.hpp"
#include "history/model/fleet_reader.hpp"
#include "platform/error.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace history {

struct FollowLimits {
    std::size_t devices = 256;  // followed at once, each with two descriptors open
    std::size_t bytes = std::size_t{32} << 20;
};

// What a view does with what is followed.
class FollowView {
public:
    virtual ~FollowView() = default;
    // The entries of a device from now on; `appeared`: a device that was not
    // there at the first reading.
    virtual std::unique_ptr<FollowSink> open(const std::string& device, bool appeared) = 0;
    // What cannot be followed, and why.
    virtual void problem(const std::string& text) = 0;
};

class FleetFollower {
public:
    // `since`: when the first reading started (a log that changed since is
    // read again).
    FleetFollower(platform::FileSystem& fs, ReadRequest request, FollowView& view,
                  std::chrono::system_clock::time_point since, FollowLimits limits = {});
    FleetFollower(const FleetFollower&) = delete;
    FleetFollower& operator=(const FleetFollower&) = delete;
    ~FleetFollower();

    // Where a device's first reading ended: called for every device read,
    // those without a record too.
    void read(std::string_view device, std::optional<RecordMark> lastWhole);

    // Looks at every device once. Fails when the fleet's root cannot be
    // opened or listed.
    platform::Result<> look();

    // Whether the last look read anything: more may be on its way.
    [[nodiscard]] bool grew() const { return grew_; }
    [[nodiscard]] std::size_t followed() const { return live_.size(); }

private:
    struct Known {
        std::uint64_t name;  // stableHash of the device's name
        RecordMark mark;     // 0: nothing shown yet
    };
    struct Live {
        std::uint64_t name;
        std::unique_ptr<FollowSink> sink;  // before the follower, which holds it
        std::unique_ptr<DeviceFollower> follower;
        bool seen = true;  // in the last listing
    };

    void visit(const std::string& name);
    [[nodiscard]] bool changedSince(const DeviceLocation& where) const;
    [[nodiscard]] DeviceLocation locationOf(const std::string& name) const;
    Known* known(std::uint64_t name);
    void remember(std::uint64_t name, std::optional<RecordMark> mark);
    void letGo(std::list<Live>::iterator live);
    void fitLimits();

    platform::FileSystem& fs_;
    ReadRequest request_;
    FollowView& view_;
    FollowLimits limits_;
    std::chrono::system_clock::time_point since_;
    platform::UniqueFd root_;
    std::vector<Known> known_;  // sorted by name once the first look begins
    bool sorted_ = false;
    std::list<Live> live_;  // the most recently active first
    std::unordered_map<std::uint64_t, std::list<Live>::iterator> byName_;
    bool grew_ = false;
};

}  // namespace history
