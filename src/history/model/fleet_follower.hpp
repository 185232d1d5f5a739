#pragma once
// Following, after the first reading: one device's log directory, or every
// device of a fleet's root (or those named), each device followed as
// device_follower.hpp says, and the device directories that appear in the
// root read from their start. Each look lists the root (or takes the names
// given) and looks at every device once.
//
// Memory stays bounded whatever the number of devices. Only the devices
// active most recently are followed (their timeline's state and the log
// open), up to `FollowLimits`; the one thing kept of every device is 24
// bytes: a hash of its name, the mark of the last record shown
// (record_mark.hpp) and the stamp of its log.log as last read
// (log_stamp.hpp). A device not followed is looked at by that stamp: once
// log.log is another file, or the same one with another size or time of
// change, its log is read again from its oldest backup, its entries up to
// the mark replayed to rebuild the state, and it is followed from there; the
// device active longest ago is let go in its place. That costs what reading
// the device costs at the start, each time a device not followed becomes
// active again. No clock is compared with a file's time, so a tree written
// by a machine whose clock differs from the reader's is followed as well.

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
    FleetFollower(platform::FileSystem& fs, ReadRequest request, FollowView& view,
                  FollowLimits limits = {});
    FleetFollower(const FleetFollower&) = delete;
    FleetFollower& operator=(const FleetFollower&) = delete;
    ~FleetFollower();

    // Where a device's first reading ended (its report's `lastWhole` and
    // `logStamp`): called for every device read, those without a record too.
    void read(std::string_view device, std::optional<RecordMark> lastWhole, std::uint64_t logStamp);

    // Looks at every device once. Fails when the fleet's root cannot be
    // opened or listed.
    platform::Result<> look();

    // Whether the last look read anything: more may be on its way.
    [[nodiscard]] bool grew() const { return grew_; }
    [[nodiscard]] std::size_t followed() const { return live_.size(); }

private:
    struct Known {
        std::uint64_t name;   // stableHash of the device's name
        RecordMark mark;      // 0: nothing shown yet
        std::uint64_t stamp;  // of log.log as last read; 0: none
    };
    struct Live {
        std::uint64_t name;
        std::unique_ptr<FollowSink> sink;  // before the follower, which holds it
        std::unique_ptr<DeviceFollower> follower;
        bool seen = true;  // in the last listing
    };

    void visit(const std::string& name);
    // The stamp of the device's log.log now; 0 when there is none.
    [[nodiscard]] std::uint64_t stampNow(const DeviceLocation& where) const;
    [[nodiscard]] DeviceLocation locationOf(const std::string& name) const;
    Known* known(std::uint64_t name);
    void remember(std::uint64_t name, std::optional<RecordMark> mark, std::uint64_t stamp);
    void letGo(std::list<Live>::iterator live);
    void fitLimits();

    platform::FileSystem& fs_;
    ReadRequest request_;
    FollowView& view_;
    FollowLimits limits_;
    platform::UniqueFd root_;
    std::vector<Known> known_;  // sorted by name once the first look begins
    bool sorted_ = false;
    std::list<Live> live_;  // the most recently active first
    std::unordered_map<std::uint64_t, std::list<Live>::iterator> byName_;
    bool grew_ = false;
};

}  // namespace history
