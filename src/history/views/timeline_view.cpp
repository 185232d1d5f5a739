#include "history/views/timeline_view.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "history/files/external_sort.hpp"
#include "history/model/entry_selector.hpp"
#include "history/model/fleet_reader.hpp"
#include "history/model/repeat_folder.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/text_writer.hpp"

namespace history {
namespace {

void appendBigEndian(std::uint64_t value, std::string& out) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

// The key a fleet's entry is sorted by: its own time, its device's place in
// name order, its place among the device's entries; each as eight bytes
// that compare as the numbers do.
std::string entryKey(std::chrono::sys_seconds time, std::uint64_t device, std::uint64_t seq) {
    std::string key;
    key.reserve(24);
    appendBigEndian(
        static_cast<std::uint64_t>(time.time_since_epoch().count()) ^ (std::uint64_t{1} << 63),
        key);
    appendBigEndian(device, key);
    appendBigEndian(seq, key);
    return key;
}

class TimelineSink final : public ReadSink {
public:
    TimelineSink(const Options& options, ToolIo& io)
        : options_(options), io_(io), times_(io.zone, options.utc) {
        if (options_.fleet) {
            sorted_.emplace(temporaryDirectory());
        }
    }

    void listed(std::string_view name) override {
        if (options_.fleet && !options_.json) {
            column_.listed(name);
        }
    }

    void problem(const std::string& text) override {
        toolMessage(io_, text);
        complete_ = false;
    }

    std::unique_ptr<DeviceSink> open(const DeviceId& device) override {
        return std::make_unique<Device>(*this, device);
    }

    void done(const DeviceId& device, DeviceReport&& report,
              std::unique_ptr<DeviceSink> sink) override {
        static_cast<Device&>(*sink).finish();
        tellDeviceReport(io_, device.name, report, options_.fleet);
        complete_ = complete_ && report.complete();
    }

    // The fleet's entries, in order, once every device is read.
    void writeSorted() {
        if (!sorted_) {
            return;
        }
        if (const auto error = sorted_->fileError()) {
            toolMessage(io_, error->text);
        }
        auto written = sorted_->visitInOrder([this](std::string_view, std::string_view text) {
            io_.out += text;
            drainWhenFull(io_);
        });
        if (!written) {
            toolMessage(io_, written.error().text);
            complete_ = false;
        }
        if (const std::uint64_t left = sorted_->refused(); left > 0) {
            toolMessage(io_, std::to_string(left) + (left == 1 ? " entry" : " entries") +
                                 " not shown: no room to keep them in time order");
            complete_ = false;
        }
    }

    [[nodiscard]] bool complete() const { return complete_; }

private:
    // One device's entries: selected, folded, written out or into the sort.
    class Device final : public DeviceSink {
    public:
        Device(TimelineSink& view, const DeviceId& id)
            : view_(view),
              id_(id),
              selector_(view.options_.filter, [this](Entry&& entry) { show(std::move(entry)); }) {}

        void add(Entry&& entry) override { selector_.add(std::move(entry)); }
        void finish() { selector_.finish(); }

    private:
        void show(Entry&& entry) {
            folder_.fold(entry);
            const Options& options = view_.options_;
            if (!view_.sorted_) {
                ToolIo& io = view_.io_;
                if (options.json) {
                    writeJson(entry, io.out);
                } else {
                    writeText(entry, {io.colour, view_.times_}, io.out);
                }
                drainWhenFull(io);
                return;
            }
            text_.clear();
            if (options.json) {
                writeJson(entry, text_, id_.name);
            } else {
                writeText(entry, {view_.io_.colour, view_.times_, &view_.column_}, text_, id_.name);
            }
            view_.sorted_->add(entryKey(entry.time, id_.ordinal, seq_++), text_);
            if (text_.capacity() > 65536) {
                // A large entry's buffer is not kept past the large reading.
                std::string().swap(text_);
            }
        }

        TimelineSink& view_;
        DeviceId id_;
        EntrySelector selector_;
        RepeatFolder folder_;
        std::string text_;
        std::uint64_t seq_ = 0;
    };

    const Options& options_;
    ToolIo& io_;
    TimeText times_;
    std::optional<ExternalSort> sorted_;  // a fleet's entries
    DeviceColumn column_;
    bool complete_ = true;
};

}  // namespace

int showTimeline(const Options& options, ToolIo& io) {
    TimelineSink sink(options, io);
    auto read =
        readDevices(io.fs, ReadRequest{options.directory, options.fleet, options.devices}, sink);
    if (!read) {
        toolMessage(io, read.error().text);
        return 1;
    }
    sink.writeSorted();
    return sink.complete() ? 0 : 1;
}

}  // namespace history
