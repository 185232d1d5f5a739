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
#include "history/model/fleet_reader.hpp"
#include "history/model/shown_entries.hpp"
#include "history/views/device_messages.hpp"
#include "history/views/json_writer.hpp"
#include "history/views/text_writer.hpp"

namespace history {
namespace {

// The key an entry is sorted by: a fleet's by its own time, its device's
// place in name order and its place among the device's entries; one
// device's by its place alone. Each as eight bytes that compare as the
// numbers do, every byte inverted for newest first. Made on the stack.
class EntryKey {
public:
    EntryKey(bool fleet, bool reverse, std::chrono::sys_seconds time, std::uint64_t device,
             std::uint64_t seq) {
        if (fleet) {
            put(static_cast<std::uint64_t>(time.time_since_epoch().count()) ^
                (std::uint64_t{1} << 63));
            put(device);
        }
        put(seq);
        if (reverse) {
            for (std::size_t i = 0; i < size_; ++i) {
                bytes_[i] = static_cast<char>(~bytes_[i]);
            }
        }
    }
    [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }

private:
    void put(std::uint64_t value) {
        for (std::size_t i = 0; i < 8; ++i) {
            bytes_[size_ + i] = static_cast<char>((value >> (56 - 8 * i)) & 0xff);
        }
        size_ += 8;
    }
    std::array<char, 24> bytes_{};
    std::size_t size_ = 0;
};

class TimelineSink final : public ReadSink {
public:
    TimelineSink(const Options& options, ToolIo& io, const DevicesRead& read)
        : options_(options),
          io_(io),
          times_(io.zone, options.utc),
          filter_(entryFilterOf(options)),
          read_(read) {
        // Entries wait to be put in time order, or to be counted, or to be
        // turned round; else they go out as they are read.
        if (options_.fleet || options_.lines || options_.reverse) {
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
        if (read_) {
            read_(device, report);
        }
    }

    // The fleet's entries, in order, once every device is read.
    void writeSorted() {
        if (!sorted_) {
            return;
        }
        if (const auto error = sorted_->fileError()) {
            toolMessage(io_, error->text);
        }
        // The order visited is the order shown; of it, -n N wants the newest
        // entries (its end, or its start when newest first) and -n +N the
        // oldest.
        const std::uint64_t size = sorted_->size();
        std::uint64_t skip = 0;
        std::uint64_t take = size;
        if (options_.lines) {
            take = std::min(options_.lines->count, size);
            if (options_.lines->fromStart == options_.reverse) {
                skip = size - take;
            }
        }
        std::uint64_t at = 0;
        auto written = sorted_->visitInOrder([&](std::string_view, std::string_view text) {
            if (at >= skip && at - skip < take) {
                io_.out += text;
                drainWhenFull(io_);
            }
            ++at;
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
              shown_(view.options_.filter, view.filter_,
                     [this](Entry&& entry) { show(std::move(entry)); }) {}

        void add(Entry&& entry) override { shown_.add(std::move(entry)); }
        void finish() {
            shown_.finish();
            flush();
        }

    private:
        // The entries to sort wait in the device's own buffer and go into the
        // sort together, under one lock, when the device is told of (or
        // sooner, past `batchBytes`): the readers do not take turns at the
        // sort entry by entry.
        static constexpr std::size_t batchBytes = 65536;

        struct Waiting {
            EntryKey key;
            std::size_t at;
            std::size_t size;
        };

        void show(Entry&& entry) {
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
            const std::size_t at = texts_.size();
            if (!options.fleet) {
                if (options.json) {
                    writeJson(entry, texts_);
                } else {
                    writeText(entry, {view_.io_.colour, view_.times_}, texts_);
                }
            } else if (options.json) {
                writeJson(entry, texts_, id_.name);
            } else {
                writeText(entry, {view_.io_.colour, view_.times_, &view_.column_}, texts_,
                          id_.name);
            }
            waiting_.push_back(
                {EntryKey(options.fleet, options.reverse, entry.time, id_.ordinal, seq_++), at,
                 texts_.size() - at});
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
        ShownEntries shown_;
        std::string texts_;  // the entries not yet in the sort, one after another
        std::vector<Waiting> waiting_;
        std::uint64_t seq_ = 0;
    };

    const Options& options_;
    ToolIo& io_;
    TimeText times_;
    EntryFilter filter_;
    const DevicesRead& read_;
    std::optional<ExternalSort> sorted_;  // entries to put in order
    DeviceColumn column_;
    bool complete_ = true;
};

}  // namespace

int showTimeline(const Options& options, ToolIo& io, const DevicesRead& devicesRead) {
    TimelineSink sink(options, io, devicesRead);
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
