#pragma once
// Between the record splitter and the timeline: a collector's copy of a
// device's log made equal to the device's own. The collector writes a place
// line after each record (record_place.hpp); in the stream the splitter cuts,
// each place line ends up at the end of the record before it, and a record
// that a failed write cut short (a full disk) runs on into the next one. So
// for every place line found in a record's bytes, the record is the
// announced number of bytes just before it, and only if those bytes are one
// whole record: bytes before them, or after the last place line, are what is
// left of a record cut short and are not shown.
//
// Each record is then checked against those already shown: a record stored
// again (the same message of the same rsyslogd sent again after a
// reconnection, or the device's rsyslogd reading its log again after a crash:
// the same bytes where the first copy lay) is dropped. The same bytes
// elsewhere in the device's log are a record of their own (a device without
// a clock may write the same start record twice) and are shown.
//
// Records come in the order of the device's rsyslogd's count (seq) of its
// messages: the transport may deliver newer ones first (a reconnection's
// window sent again after newer messages, a queue's part kept on disk sent
// after the part in memory). A record that comes before those it follows is
// held until they have come, up to a bound (heldLimit bytes); past it, or at
// the end, or when another rsyslogd takes over, the held records are shown
// in their order and what is still missing is missing. One that comes after
// that is shown where it came, counted as late.
//
// Where the records shown leave bytes of the device's log between them,
// those bytes never reached the collector; that is counted, as is every
// record dropped or not shown, for the notes and the summary. Next to a
// notice (a record over the devices' bound, which imfile hands on cut, its
// offsets after it thrown off by what it dropped) nothing is counted: the
// notice stands for bytes of a length not known.
//
// The records of the device's current log file and of the one before it are
// remembered (a resend may reach back over a rotation of the device's log),
// each up to a bound, so memory stays bounded per device. A log without place
// lines (the device's own, or a collector's of an older recipe) passes
// through untouched; once a place line was seen, a record without one is a
// cut record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/records/record_place.hpp"
#include "history/records/record_splitter.hpp"

namespace history {

struct SequenceCounts {
    std::uint64_t missingBytes = 0;  // bytes of the device's log never stored, as its offsets tell
    std::size_t missingPlaces = 0;   // in so many places
    std::optional<std::string>
        firstMissingBefore;  // what follows the first: "the record of <stamp>"
    std::size_t cut = 0;     // records or pieces cut short: not shown
    std::size_t copies = 0;  // records stored again: not shown
    std::size_t late = 0;    // stored after records that follow them on the device: shown
};

class SequenceFilter {
public:
    using RecordSink = std::function<void(SplitRecord&&)>;

    // Records remembered of each of the device's two latest log files, some
    // 100 bytes each: a log of 5 MiB in records of 160 bytes, smaller than
    // the service's USB trees and kernel lists.
    static constexpr std::size_t defaultRemembered = 32768;
    // Records held back for those that come late: 8 MiB, some thousands of
    // records, more than the reorderings measured (hundreds).
    static constexpr std::size_t defaultHeld = 8 * 1048576;

    explicit SequenceFilter(RecordSink next, std::size_t remembered = defaultRemembered,
                            std::size_t heldLimit = defaultHeld);

    void add(SplitRecord&& record);
    // The end of the stream: what is held is shown.
    void finish();

    // Whether a place line was seen: the log is a collector's.
    [[nodiscard]] bool placed() const { return placed_; }
    [[nodiscard]] const SequenceCounts& counts() const { return counts_; }
    // The memory it holds, about: what it remembers and holds back.
    [[nodiscard]] std::size_t heldBytes() const {
        // A record remembered costs its Known and an entry of the index.
        const std::size_t remembered = current_.records.size() + previous_.records.size();
        return remembered * (sizeof(Known) + 48) + heldBytes_;
    }
    // What the reader should be told, a line each; none for a device's own
    // log or a collector's that holds every record once.
    [[nodiscard]] std::vector<std::string> notes() const;

private:
    struct Known {
        RecordPlace place;
        std::uint64_t firstLine = 0;  // device bytes of the record's first line
        std::uint64_t hash = 0;
        bool notice = false;  // a notice stood in for it: its length is imfile's guess
    };
    struct File {
        std::vector<Known> records;
        std::unordered_multimap<std::uint64_t, std::size_t> byHash;
    };
    // A record on its way, or a notice's place (no record).
    struct Pending {
        Known known;
        std::optional<SplitRecord> record;
    };

    void placedRecord(const SplitRecord& from, std::string_view bytes, const RecordPlace& place);
    void order(Pending&& pending);
    void show(Pending&& pending, bool late);
    void showHeld(bool all);
    [[nodiscard]] bool isCopy(const Known& record) const;
    void remember(const Known& record);
    void countGap(std::uint64_t bytes, const std::string& before);

    RecordSink next_;
    std::size_t remembered_;
    std::size_t heldLimit_;
    bool placed_ = false;
    bool forgot_ = false;  // a file had more records than remembered
    SequenceCounts counts_;
    File current_;
    File previous_;
    std::optional<Known> last_;              // the last record (or notice) shown
    std::uint64_t lastEnd_ = 0;              // where it ends in the device's log, as read
    std::map<std::uint64_t, Pending> held_;  // by seq, of last_'s rsyslogd
    std::size_t heldBytes_ = 0;
};

}  // namespace history
