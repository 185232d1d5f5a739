#pragma once
// One device's log followed as it grows. It is first read anew as the reader
// reads it (device_reader.hpp: its backups, then log.log, as one stream of
// records, a collector's made the device's by the sequence filter, into the
// timeline), then log.log is followed as log_tail.hpp reads
// it, the same stream going on: a record that a rotation split comes whole,
// and each snapshot is compared with the one before it, so a change shows as
// a change. What had already been shown is read again only to rebuild that
// state: its entries, up to the record `after` marks (record_mark.hpp), are
// handed on as replayed. When that record is no longer in the log (rotated
// away, or the log replaced), everything there is taken as shown, and that
// is said.
//
// A record is handed on once the next one begins, or, once the log has not
// grown for one look, when its bytes end as a record ends (with its place
// line, at a collector): a record written in pieces is not taken for whole
// while it grows. Then too, what the sequence filter held back for records
// that come late goes on; a record that comes later still shows where it
// comes. A log truncated in place
// ends its open record there, cut (a note), and is read again from its start.
// Memory: the timeline's last USB tree and kernel list and the record being
// read, as when the log is read once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "history/files/log_tail.hpp"
#include "history/model/device_reader.hpp"
#include "history/model/entry.hpp"
#include "history/model/timeline.hpp"
#include "history/records/record_mark.hpp"
#include "history/records/record_splitter.hpp"
#include "history/records/sequence_filter.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace history {

// What a view does with a followed device's entries.
class FollowSink {
public:
    virtual ~FollowSink() = default;
    // An entry, in the order of the log; `replayed` when it was shown before.
    virtual void add(Entry&& entry, bool replayed) = 0;
    // Nothing more for now: what is held back goes on (when replayed, nowhere).
    virtual void settle(bool replayed) = 0;
    // What is worth saying of the device's log: a truncation, an error.
    virtual void tell(const std::string& text) = 0;
    // The memory the view keeps for the device, about.
    [[nodiscard]] virtual std::size_t bytes() const { return 0; }
};

class DeviceFollower {
public:
    // Reads the device's log as far as it goes now. Null, once `sink` has
    // been told why, when its directory cannot be opened or listed.
    static std::unique_ptr<DeviceFollower> open(platform::FileSystem& fs,
                                                const DeviceLocation& where,
                                                std::optional<RecordMark> after, FollowSink& sink);
    DeviceFollower(const DeviceFollower&) = delete;
    DeviceFollower& operator=(const DeviceFollower&) = delete;
    ~DeviceFollower();

    // Reads what was added since the last look; returns how many bytes.
    // When nothing was, hands on what is held back (settle).
    std::uint64_t poll();
    // Hands on the record being read when its bytes end as a record ends,
    // and what the view holds back: at a look that found the log quiet, and
    // before the follower is let go, so that each look gets on.
    void settle();

    // The last record handed on whole, or the one marked to go on from
    // while it has not come yet.
    [[nodiscard]] std::optional<RecordMark> shownUpTo() const;
    // log.log as the last read left it (log_stamp.hpp).
    [[nodiscard]] std::uint64_t logStamp() const { return tail_.stamp(); }
    // The memory held for the device, about (the view's share included).
    [[nodiscard]] std::size_t bytes() const;

private:
    DeviceFollower(platform::FileSystem& fs, platform::UniqueFd directory, std::string path,
                   std::optional<RecordMark> after, FollowSink& sink);
    void take(SplitRecord&& record);
    // Reads log.log on from where it was left.
    std::uint64_t readTail();
    void tellStray();

    platform::UniqueFd directory_;
    std::string path_;
    FollowSink& sink_;
    std::optional<RecordMark> after_;  // the record to go on from, while not yet read again
    std::optional<RecordMark> last_;   // the last record handed on whole
    Timeline timeline_;
    SequenceFilter sequence_;  // a collector's copy made the device's (sequence_filter.hpp)
    RecordSplitter splitter_;
    LogTail tail_;
    std::uint64_t stray_ = 0;  // bytes outside any record, not yet told
};

// How many bytes one look reads of one device at most: a writer faster than
// the reading does not hold the other devices up.
inline constexpr std::uint64_t followReadLimit = std::uint64_t{16} << 20;

}  // namespace history
