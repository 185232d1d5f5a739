#include "history/model/fleet_follower.hpp"

#include <fcntl.h>

#include <algorithm>

#include "history/files/fleet_directory.hpp"
#include "history/files/log_directory.hpp"
#include "history/files/log_stamp.hpp"
#include "history/model/warning_table.hpp"
#include "platform/path.hpp"

namespace history {
FleetFollower::FleetFollower(platform::FileSystem& fs, ReadRequest request, FollowView& view,
                             FollowLimits limits)
    : fs_(fs), request_(std::move(request)), view_(view), limits_(limits) {}

FleetFollower::~FleetFollower() {
    // Each follower goes before the sink it hands entries to.
    for (Live& live : live_) {
        live.follower.reset();
    }
}

void FleetFollower::read(std::string_view device, std::optional<RecordMark> lastWhole,
                         std::uint64_t logStamp) {
    known_.push_back(Known{stableHash(device), lastWhole.value_or(0), logStamp});
    sorted_ = false;
}

FleetFollower::Known* FleetFollower::known(std::uint64_t name) {
    const auto at = std::ranges::lower_bound(known_, name, {}, &Known::name);
    return at != known_.end() && at->name == name ? &*at : nullptr;
}

void FleetFollower::remember(std::uint64_t name, std::optional<RecordMark> mark,
                             std::uint64_t stamp) {
    if (Known* found = known(name)) {
        found->mark = mark.value_or(0);
        found->stamp = stamp;
        return;
    }
    // A device that came after the first reading: rare, so a sorted vector.
    known_.insert(std::ranges::lower_bound(known_, name, {}, &Known::name),
                  Known{name, mark.value_or(0), stamp});
}

DeviceLocation FleetFollower::locationOf(const std::string& name) const {
    if (!request_.fleet) {
        return DeviceLocation{-1, name, request_.directory};
    }
    return DeviceLocation{root_.get(), name, platform::joinPath(request_.directory, name)};
}

std::uint64_t FleetFollower::stampNow(const DeviceLocation& where) const {
    auto directory = where.parentFd < 0 ? fs_.open(where.path, O_RDONLY | O_DIRECTORY)
                                        : fs_.openDirectoryAt(where.parentFd, where.name);
    if (!directory) {
        return 0;
    }
    platform::FileStatus status;
    auto log = fs_.openRegularFileAt(directory->get(), logFileName(), O_RDONLY, 0, &status);
    if (!log) {
        return 0;
    }
    return logStampOf(status, static_cast<std::uint64_t>(std::max<std::int64_t>(status.size, 0)));
}

void FleetFollower::letGo(std::list<Live>::iterator live) {
    live->follower->settle();
    remember(live->name, live->follower->shownUpTo(), live->follower->logStamp());
    byName_.erase(live->name);
    live->follower.reset();
    live_.erase(live);
}

void FleetFollower::fitLimits() {
    std::size_t bytes = 0;
    for (const Live& live : live_) {
        bytes += live.follower->bytes();
    }
    // The device that became active last stays, whatever it costs.
    while (live_.size() > 1 && (live_.size() > limits_.devices || bytes > limits_.bytes)) {
        bytes -= std::min(bytes, live_.back().follower->bytes());
        letGo(std::prev(live_.end()));
    }
}

void FleetFollower::visit(const std::string& name) {
    const std::uint64_t hash = stableHash(name);
    if (const auto found = byName_.find(hash); found != byName_.end()) {
        Live& live = *found->second;
        live.seen = true;
        if (live.follower->poll() > 0) {
            live_.splice(live_.begin(), live_, found->second);
            grew_ = true;
        }
        return;
    }
    const DeviceLocation where = locationOf(name);
    const Known* before = known(hash);
    // A device that came after the first reading is read from its start;
    // one read then, once its log changed.
    // A lone device is followed from the first look on, whatever happens to
    // its log; a fleet's is once its log changed. Without log.log (yet, or
    // between a rotation and the next record) there is no record to read.
    const std::uint64_t stamp = stampNow(where);
    if (request_.fleet && before != nullptr && (stamp == 0 || stamp == before->stamp)) {
        return;
    }
    const std::optional<RecordMark> after = before != nullptr && before->mark != 0
                                                ? std::optional<RecordMark>(before->mark)
                                                : std::nullopt;
    auto sink = view_.open(name, before == nullptr);
    auto follower = DeviceFollower::open(fs_, where, after, *sink);
    if (!follower) {
        // Told; tried again once its log changes again.
        remember(hash, after, stamp);
        return;
    }
    live_.push_front(Live{hash, std::move(sink), std::move(follower)});
    byName_.emplace(hash, live_.begin());
    grew_ = true;
    fitLimits();
}

platform::Result<> FleetFollower::look() {
    if (!sorted_) {
        std::ranges::sort(known_, {}, &Known::name);
        known_.shrink_to_fit();
        sorted_ = true;
    }
    grew_ = false;
    for (Live& live : live_) {
        live.seen = false;
    }
    if (!request_.fleet) {
        visit(directoryName(request_.directory));
    } else {
        if (root_.get() < 0) {
            auto root = fs_.open(request_.directory, O_RDONLY | O_DIRECTORY);
            if (!root) {
                return platform::unexpected(
                    platform::systemError("open", request_.directory, root.error()));
            }
            root_ = std::move(*root);
        }
        if (!request_.devices.empty()) {
            for (const std::string& name :
                 std::set<std::string>(request_.devices.begin(), request_.devices.end())) {
                // Only ever an entry of the root, as when they were first read.
                if (!name.empty() && name != "." && name != ".." &&
                    name.find('/') == std::string::npos) {
                    visit(name);
                }
            }
        } else {
            // A listing of its own each time: a descriptor lists once.
            auto listing = fs_.openAt(root_.get(), ".", O_RDONLY | O_DIRECTORY);
            if (!listing) {
                return platform::unexpected(
                    platform::systemError("open", request_.directory, listing.error()));
            }
            auto listed =
                fs_.visitEntries(listing->get(), [this](const platform::DirectoryEntry& entry) {
                    if (entry.isDirectory && isDeviceName(entry.name)) {
                        visit(entry.name);
                    }
                });
            if (!listed) {
                return platform::unexpected(
                    platform::systemError("open", request_.directory, listed.error()));
            }
        }
    }
    // Devices whose directories went are let go.
    for (auto live = live_.begin(); live != live_.end();) {
        const auto next = std::next(live);
        if (!live->seen) {
            letGo(live);
        }
        live = next;
    }
    return {};
}

}  // namespace history
