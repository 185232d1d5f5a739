#include "history/views/timeline_view.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/files/external_sort.hpp"
#include "history/model/entry_selector.hpp"
#include "history/model/fleet_reader.hpp"
#include "history/model/repeat_folder.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/display_text.hpp"
#include "history/views/display_width.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/text_writer.hpp"

namespace history {
namespace {

// The key a fleet's entry is sorted by: its own time, its device's place in
// name order, its place among the device's entries; each as eight bytes
// that compare as the numbers do.
class EntryKey {
public:
    EntryKey(std::chrono::sys_seconds time, std::uint64_t device, std::uint64_t seq) {
        put(0,
            static_cast<std::uint64_t>(time.time_since_epoch().count()) ^ (std::uint64_t{1} << 63));
        put(8, device);
        put(16, seq);
    }
    [[nodiscard]] std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

private:
    void put(std::size_t at, std::uint64_t value) {
        for (std::size_t i = 0; i < 8; ++i) {
            bytes_[at + i] = static_cast<char>((value >> (56 - 8 * i)) & 0xff);
        }
    }
    std::array<char, 24> bytes_{};
};

class TimelineSink final : public ReadSink {
public:
    TimelineSink(const Options& options, ToolIo& io) : options_(options), io_(io) {
        if (options_.fleet) {
            sorted_.emplace(temporaryDirectory());
        }
    }

    void listed(std::string_view name) override {
        if (options_.fleet && !options_.json) {
            std::string shown;
            appendDisplayText(name, shown);
            widest_ = std::max(widest_, displayWidth(shown));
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
    // A fleet's entries wait in the device's own buffer and go into the sort
    // together, under one lock, when the device is told of (or sooner, past
    // `batchBytes`): the readers do not take turns at the sort entry by entry.
    class Device final : public DeviceSink {
    public:
        Device(TimelineSink& view, const DeviceId& id)
            : view_(view),
              id_(id),
              selector_(view.options_.filter, [this](Entry&& entry) { show(std::move(entry)); }) {}

        void add(Entry&& entry) override { selector_.add(std::move(entry)); }
        void finish() {
            selector_.finish();
            flush();
        }

    private:
        static constexpr std::size_t batchBytes = 65536;

        struct Waiting {
            EntryKey key;
            std::size_t at;
            std::size_t size;
        };

        void show(Entry&& entry) {
            folder_.fold(entry);
            const Options& options = view_.options_;
            if (!view_.sorted_) {
                ToolIo& io = view_.io_;
                if (options.json) {
                    writeJson(entry, io.out);
                } else {
                    writeText(entry, io.colour, io.out, std::nullopt, options.utc);
                }
                drainWhenFull(io);
                return;
            }
            const std::size_t at = texts_.size();
            if (options.json) {
                writeJson(entry, texts_, id_.name);
            } else {
                writeText(entry, view_.io_.colour, texts_,
                          DeviceColumn{id_.name, deviceColumnWidth(view_.widest_)}, options.utc);
            }
            waiting_.push_back({EntryKey(entry.time, id_.ordinal, seq_++), at, texts_.size() - at});
            if (texts_.size() >= batchBytes) {
                flush();
            }
        }

        void flush() {
            if (waiting_.empty()) {
                return;
            }
            std::vector<ExternalSort::Record> records;
            records.reserve(waiting_.size());
            for (const Waiting& entry : waiting_) {
                records.push_back(
                    {entry.key.view(), std::string_view(texts_).substr(entry.at, entry.size)});
            }
            view_.sorted_->add(records);
            waiting_.clear();
            texts_.clear();
            if (texts_.capacity() > batchBytes) {
                // A large entry's buffer is not kept past the large reading.
                std::string().swap(texts_);
            }
        }

        TimelineSink& view_;
        DeviceId id_;
        EntrySelector selector_;
        RepeatFolder folder_;
        std::string texts_;  // the entries not yet in the sort, one after another
        std::vector<Waiting> waiting_;
        std::uint64_t seq_ = 0;
    };

    const Options& options_;
    ToolIo& io_;
    std::optional<ExternalSort> sorted_;  // a fleet's entries
    std::size_t widest_ = 0;              // the widest device name, shown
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
