#include "history/views/follow_view.hpp"

#include <algorithm>
#include <chrono>

#include "history/model/fleet_follower.hpp"
#include "history/model/shown_entries.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/text_writer.hpp"
#include "history/views/timeline_view.hpp"
#include "platform/monotonic_now.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds pause{1000};      // between looks at quiet logs
constexpr milliseconds shortPause{100};  // while records are coming
// A look at a large fleet takes a while (a few system calls a device): the
// pause after it is at least this many times as long, so that following
// takes at most about a tenth of a core, whatever the fleet.
constexpr int pausePerLook = 10;

class FollowOutput final : public FollowView {
public:
    FollowOutput(const Options& options, ToolIo& io)
        : options_(options),
          io_(io),
          times_(io.zone, options.utc),
          filter_(entryFilterOf(options)) {}

    // The device column fits the names of the first reading.
    void listed(std::string_view name) { column_.listed(name); }

    std::unique_ptr<FollowSink> open(const std::string& device, bool appeared) override {
        if (appeared) {
            // So that its name shows unlike any other's.
            column_.listed(device);
        }
        return std::make_unique<Device>(*this, device);
    }

    void problem(const std::string& text) override { toolMessage(io_, text); }

    void flush() {
        if (io_.drain && !io_.out.empty()) {
            io_.drain(io_.out);
        }
    }

private:
    // A device's entries, as the timeline shows them; those read again only
    // to rebuild its state go nowhere.
    class Device final : public FollowSink {
    public:
        Device(FollowOutput& view, std::string name)
            : view_(view),
              name_(std::move(name)),
              shown_(view.options_.filter, view.filter_, [this](Entry&& entry) { show(entry); }) {}

        void add(Entry&& entry, bool replayed) override {
            replaying_ = replayed;
            shown_.add(std::move(entry));
            replaying_ = false;
        }
        void settle(bool replayed) override {
            replaying_ = replayed;
            shown_.finish();
            replaying_ = false;
        }
        void tell(const std::string& text) override { toolMessage(view_.io_, text); }
        [[nodiscard]] std::size_t bytes() const override {
            return sizeof(*this) + name_.capacity() + shown_.bytes();
        }

    private:
        void show(const Entry& entry) {
            if (replaying_) {
                return;
            }
            const Options& options = view_.options_;
            std::string& out = view_.io_.out;
            if (!options.fleet) {
                if (options.json) {
                    writeJson(entry, out);
                } else {
                    writeText(entry, {view_.io_.colour, view_.times_}, out);
                }
            } else if (options.json) {
                writeJson(entry, out, name_);
            } else {
                writeText(entry, {view_.io_.colour, view_.times_, &view_.column_}, out, name_);
            }
            drainWhenFull(view_.io_);
        }

        FollowOutput& view_;
        std::string name_;
        ShownEntries shown_;
        bool replaying_ = false;
    };

    const Options& options_;
    ToolIo& io_;
    TimeText times_;
    EntryFilter filter_;
    DeviceColumn column_;
};

}  // namespace

int followTimeline(const Options& options, ToolIo& io) {
    if (!io.wait) {
        toolMessage(io, "-f: no way to wait for new records here");
        return 1;
    }
    Options first = options;
    if (!first.lines) {
        first.lines = Options::Lines{};
    }
    FollowOutput output(options, io);
    FleetFollower follower(io.fs, ReadRequest{options.directory, options.fleet, options.devices},
                           output);
    showTimeline(first, io, [&](const DeviceId& device, const DeviceReport& report) {
        follower.read(device.name, report.lastWhole, report.logStamp);
        output.listed(device.name);
    });
    output.flush();
    milliseconds next{0};
    do {
        const auto started = platform::monotonicNow();
        if (auto looked = follower.look(); !looked) {
            toolMessage(io, looked.error().text);
            return 1;
        }
        output.flush();
        const auto took =
            std::chrono::duration_cast<milliseconds>(platform::monotonicNow() - started);
        next = std::max(follower.grew() ? shortPause : pause, took * pausePerLook);
    } while (io.wait(next));
    return 0;
}

}  // namespace history
