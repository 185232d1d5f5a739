#include "history/records/sequence_filter.hpp"

#include <algorithm>
#include <array>

namespace history {
namespace {

// Where the record may start in the device's log: imfile's offset is the
// record's start, or, as imfile had read on, the start of its second line (a
// record of several lines) or of the line after it (a record of one line).
struct Starts {
    std::array<std::uint64_t, 2> at{};
    std::size_t count = 0;
};

Starts startsOf(const RecordPlace& place, std::uint64_t firstLine) {
    Starts starts;
    starts.at[starts.count++] = place.offset;
    const std::uint64_t back = firstLine >= place.deviceBytes ? place.deviceBytes : firstLine;
    if (back > 0 && place.offset >= back) {
        starts.at[starts.count++] = place.offset - back;
    }
    return starts;
}

std::uint64_t earliest(const Starts& starts) {
    return *std::min_element(starts.at.begin(), starts.at.begin() + starts.count);
}

std::uint64_t latest(const Starts& starts) {
    return *std::max_element(starts.at.begin(), starts.at.begin() + starts.count);
}

bool meet(const Starts& a, const Starts& b) {
    for (std::size_t i = 0; i < a.count; ++i) {
        for (std::size_t k = 0; k < b.count; ++k) {
            if (a.at[i] == b.at[k]) {
                return true;
            }
        }
    }
    return false;
}

std::uint64_t hashOf(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

std::string count(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

SequenceFilter::SequenceFilter(RecordSink next, std::size_t remembered, std::size_t heldLimit)
    : next_(std::move(next)), remembered_(remembered), heldLimit_(heldLimit) {}

void SequenceFilter::add(SplitRecord&& record) {
    const std::string_view raw = record.raw;
    std::size_t from = 0;
    bool found = false;
    for (std::size_t at = raw.find(placeLineStart.front()); at != std::string_view::npos;
         at = raw.find(placeLineStart.front(), at + 1)) {
        const auto line = parsePlaceLine(raw.substr(at));
        if (!line) {
            continue;
        }
        found = true;
        placed_ = true;
        placedRecord(record, raw.substr(from, at - from), line->place);
        from = at + line->size;
        at = from - 1;
    }
    if (!found) {
        if (placed_) {
            // A record whose write stopped before its place line.
            ++counts_.cut;
        } else {
            next_(std::move(record));
        }
        return;
    }
    if (from < raw.size()) {
        ++counts_.cut;
    }
}

void SequenceFilter::placedRecord(const SplitRecord& from, std::string_view bytes,
                                  const RecordPlace& place) {
    if (place.bytes == 0) {
        // A notice stood in for the record: its bytes were seen, not stored.
        if (!bytes.empty()) {
            ++counts_.cut;
        }
        order(Pending{Known{place, place.deviceBytes, 0, true}, std::nullopt});
        return;
    }
    if (bytes.size() < place.bytes) {
        ++counts_.cut;
        return;
    }
    if (bytes.size() > place.bytes) {
        ++counts_.cut;
        bytes.remove_prefix(bytes.size() - place.bytes);
    }
    const auto header = parseRecordHeader(bytes);
    if (!header || !bytes.ends_with(" \n")) {
        ++counts_.cut;
        return;
    }
    SplitRecord record;
    record.raw.assign(bytes);
    record.level.assign(header->level);
    record.stamp.assign(header->stamp);
    record.time = header->time;
    record.headerSize = header->size;
    record.source = from.source;
    record.complete = true;
    // The first line's length on the device: as stored, and the colour
    // sequences the device stripped (what device-bytes has more).
    const std::size_t lineEnd = bytes.find('\n');
    const std::uint64_t colours =
        place.deviceBytes > place.bytes ? place.deviceBytes - place.bytes : 0;
    const std::uint64_t firstLine =
        lineEnd + 1 == bytes.size() ? place.deviceBytes : lineEnd + 1 + colours;
    Pending pending{Known{place, firstLine, hashOf(bytes), false}, std::move(record)};
    if (isCopy(pending.known)) {
        ++counts_.copies;
        return;
    }
    order(std::move(pending));
}

void SequenceFilter::order(Pending&& pending) {
    const RecordPlace& place = pending.known.place;
    if (!last_ || place.run != last_->place.run) {
        // The first, or another rsyslogd's: what the last one left held
        // will not be completed.
        showHeld(true);
        show(std::move(pending), false);
        return;
    }
    if (place.seq <= last_->place.seq) {
        show(std::move(pending), true);
        return;
    }
    if (place.seq > last_->place.seq + 1) {
        const std::size_t size = pending.record ? pending.record->raw.size() : 0;
        if (held_.contains(place.seq)) {
            ++counts_.copies;  // the same message, held already
            return;
        }
        heldBytes_ += size;
        held_.emplace(place.seq, std::move(pending));
        if (heldBytes_ > heldLimit_) {
            showHeld(true);
        }
        return;
    }
    show(std::move(pending), false);
    showHeld(false);
}

// Shows the held records that follow the last shown one without a gap, or
// all of them in their order.
void SequenceFilter::showHeld(bool all) {
    while (!held_.empty()) {
        auto first = held_.begin();
        if (!all && (!last_ || first->first != last_->place.seq + 1)) {
            return;
        }
        Pending pending = std::move(first->second);
        heldBytes_ -= pending.record ? pending.record->raw.size() : 0;
        held_.erase(first);
        show(std::move(pending), false);
    }
}

void SequenceFilter::show(Pending&& pending, bool late) {
    const Known& known = pending.known;
    const RecordPlace& place = known.place;
    if (late) {
        // After those it follows were shown: where it came. It fills (part
        // of) a gap its absence had left.
        ++counts_.late;
        counts_.missingBytes -= std::min(counts_.missingBytes, place.deviceBytes);
        if (counts_.missingBytes == 0) {
            counts_.missingPlaces = 0;
            counts_.firstMissingBefore.reset();
        }
        if (pending.record) {
            remember(known);
            next_(std::move(*pending.record));
        }
        return;
    }
    const std::string before = pending.record ? "the record of " + pending.record->stamp
                                              : std::string("a notice in place of a record");
    const Starts starts = startsOf(place, known.firstLine);
    // Where it starts: the offset, unless another reading of it lines it up
    // with the end of the last one.
    std::uint64_t start = place.offset;
    if (last_) {
        const Starts lastStarts = startsOf(last_->place, last_->firstLine);
        Starts ends;
        ends.at[ends.count++] = lastEnd_;
        for (std::size_t i = 0; i < lastStarts.count; ++i) {
            if (lastStarts.at[i] + last_->place.deviceBytes != lastEnd_) {
                ends.at[ends.count++] = lastStarts.at[i] + last_->place.deviceBytes;
            }
        }
        std::optional<std::uint64_t> joined;
        for (std::size_t i = 0; i < starts.count && !joined; ++i) {
            for (std::size_t k = 0; k < ends.count && !joined; ++k) {
                if (starts.at[i] == ends.at[k]) {
                    joined = starts.at[i];
                }
            }
        }
        if (joined) {
            start = *joined;
        } else if (latest(starts) < earliest(lastStarts)) {
            // Back before the last record: the device's log was rotated and
            // this is its new file (or one whose first records never came).
            previous_ = std::move(current_);
            current_ = File{};
            if (start > 0 && !known.notice) {
                countGap(start, before);
            }
        } else if (start > lastEnd_ && !known.notice && !last_->notice) {
            countGap(start - lastEnd_, before);
        }
    }
    lastEnd_ = start + place.deviceBytes;
    last_ = known;
    if (pending.record) {
        remember(known);
        next_(std::move(*pending.record));
    }
}

void SequenceFilter::finish() {
    showHeld(true);
}

bool SequenceFilter::isCopy(const Known& record) const {
    const Starts starts = startsOf(record.place, record.firstLine);
    for (const File* file : {&current_, &previous_}) {
        const auto [first, end] = file->byHash.equal_range(record.hash);
        for (auto it = first; it != end; ++it) {
            const Known& known = file->records[it->second];
            if (known.place.deviceBytes != record.place.deviceBytes) {
                continue;
            }
            if (known.place.run == record.place.run) {
                // The same message of the same rsyslogd; another message
                // with the same bytes is a record of its own.
                if (known.place.seq == record.place.seq) {
                    return true;
                }
            } else if (meet(starts, startsOf(known.place, known.firstLine))) {
                // Read again by a later rsyslogd, where the first copy lay.
                return true;
            }
        }
    }
    return false;
}

void SequenceFilter::remember(const Known& record) {
    if (current_.records.size() >= remembered_) {
        forgot_ = true;
        return;
    }
    current_.byHash.emplace(record.hash, current_.records.size());
    current_.records.push_back(record);
}

void SequenceFilter::countGap(std::uint64_t bytes, const std::string& before) {
    counts_.missingBytes += bytes;
    if (counts_.missingPlaces++ == 0) {
        counts_.firstMissingBefore = before;
    }
}

std::vector<std::string> SequenceFilter::notes() const {
    std::vector<std::string> notes;
    if (counts_.missingPlaces > 0) {
        notes.push_back(count(counts_.missingBytes, "byte", "bytes") +
                        " of the device's log never reached the collector, in " +
                        count(counts_.missingPlaces, "place", "places") + " (the first before " +
                        *counts_.firstMissingBefore + ")");
    }
    if (counts_.cut > 0) {
        notes.push_back(count(counts_.cut, "record", "records") +
                        " cut short when the collector stored them (a write that failed, a "
                        "full disk), not shown");
    }
    if (counts_.copies > 0) {
        notes.push_back(count(counts_.copies, "record", "records") +
                        " stored again by the collector (sent again after a reconnection or a "
                        "crash), shown once");
    }
    if (counts_.late > 0) {
        notes.push_back(count(counts_.late, "record", "records") +
                        " stored after records that follow them in the device's log, shown "
                        "where they were stored");
    }
    if (forgot_) {
        notes.push_back("more than " + std::to_string(remembered_) +
                        " records in one of the device's log files: copies of the later ones "
                        "are not recognised");
    }
    return notes;
}

}  // namespace history
