#include "history/records/record_splitter.hpp"

#include <algorithm>

#include "history/records/record_place.hpp"
#include "history/records/rfc3339.hpp"
#include "logging/record_layout.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"

namespace history {
namespace layout = logging::layout;

namespace {

bool isCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<RecordHeader> parseRecordHeader(std::string_view text) {
    // [ESC "[" colour "m"] LEVL [ESC "[0m"] "[" stamp "]" SP: both colour
    // sequences or neither.
    std::size_t pos = 0;
    bool coloured = false;
    if (text.starts_with(layout::colourStart)) {
        pos = layout::colourStart.size();
        const std::size_t digitsStart = pos;
        while (pos < text.size() && pos - digitsStart < layout::maxColourDigits &&
               isDigit(text[pos])) {
            ++pos;
        }
        if (pos == digitsStart || pos >= text.size() || text[pos] != layout::colourEnd) {
            return std::nullopt;
        }
        ++pos;
        coloured = true;
    }
    if (text.size() - pos < layout::levelTextSize + 1) {
        return std::nullopt;
    }
    const std::string_view level = text.substr(pos, layout::levelTextSize);
    if (!std::ranges::all_of(level, isCapital)) {
        return std::nullopt;
    }
    pos += layout::levelTextSize;
    if (coloured) {
        if (text.substr(pos, layout::colourReset.size()) != layout::colourReset) {
            return std::nullopt;
        }
        pos += layout::colourReset.size();
    }
    if (pos >= text.size() || text[pos] != layout::stampOpen) {
        return std::nullopt;
    }
    ++pos;
    for (const std::size_t length : {layout::stampSizeUtc, layout::stampSizeWithOffset}) {
        if (text.size() - pos < length + 2 || text[pos + length] != layout::stampClose ||
            text[pos + length + 1] != layout::separator) {
            continue;
        }
        const std::string_view stamp = text.substr(pos, length);
        if (auto time = parseRecordStamp(stamp)) {
            return RecordHeader{level, stamp, *time, pos + length + 2};
        }
    }
    return std::nullopt;
}

std::optional<FoundHeader> findRecordHeader(std::string_view text, std::size_t from,
                                            const LineStartTest& startsLine) {
    // Every header has a "[" before its stamp: find those, then look back for
    // where a header around one would begin, coloured first.
    const std::size_t coloured = layout::colourReset.size() + layout::levelTextSize + 1;
    for (std::size_t open = text.find(layout::stampOpen, from + layout::levelTextSize);
         open != std::string_view::npos; open = text.find(layout::stampOpen, open + 1)) {
        if (open + 1 >= text.size() || !isDigit(text[open + 1])) {
            continue;
        }
        if (open >= from + coloured + layout::colourStart.size() + 1 &&
            text.substr(open - layout::colourReset.size(), layout::colourReset.size()) ==
                layout::colourReset) {
            // ESC "[" digits "m" end `coloured` bytes before the "[".
            for (std::size_t digits = 1; digits <= layout::maxColourDigits; ++digits) {
                const std::size_t back = coloured + layout::colourStart.size() + digits;
                if (open < from + back) {
                    break;
                }
                if (auto header = parseRecordHeader(text.substr(open - back))) {
                    return FoundHeader{open - back, *header};
                }
            }
        }
        const std::size_t start = open - layout::levelTextSize;
        if (!startsLine(start)) {
            continue;
        }
        if (auto header = parseRecordHeader(text.substr(start))) {
            return FoundHeader{start, *header};
        }
    }
    return std::nullopt;
}

std::optional<FoundHeader> findRecordHeader(std::string_view text, std::size_t from) {
    return findRecordHeader(text, from,
                            [text](std::size_t at) { return at == 0 || text[at - 1] == '\n'; });
}

std::size_t maxRecordBytes() {
    return static_cast<std::size_t>(logging::installedLogFileSettings.sizeLimitMegabytes) *
               1048576 +
           layout::maxHeaderSize;
}

std::string_view SplitRecord::message() const {
    std::string_view field = std::string_view(raw).substr(headerSize);
    if (!complete) {
        return field;
    }
    field.remove_suffix(2);
    if (logging::countCharacters(field, logging::messageFieldWidth + 1) <=
        logging::messageFieldWidth) {
        while (!field.empty() && field.back() == ' ') {
            field.remove_suffix(1);
        }
    }
    return field;
}

RecordSplitter::RecordSplitter(std::size_t recordLimit)
    : recordSink_([this](SplitRecord&& record) { kept_.records.push_back(std::move(record)); }),
      straySink_([this](const StrayBytes& stray) { kept_.stray.push_back(stray); }),
      recordLimit_(std::max(recordLimit, layout::maxHeaderSize)) {}

RecordSplitter::RecordSplitter(RecordSink records, StraySink stray, std::size_t recordLimit)
    : recordSink_(std::move(records)),
      straySink_(std::move(stray)),
      recordLimit_(std::max(recordLimit, layout::maxHeaderSize)) {}

void RecordSplitter::watchGrowth(std::size_t bytes, std::function<void()> grow) {
    growthWatch_ = bytes;
    grow_ = std::move(grow);
}

std::size_t RecordSplitter::sourceAt(std::uint64_t offset) const {
    const auto after = std::ranges::upper_bound(sourceStarts_, offset);
    return after == sourceStarts_.begin()
               ? 0
               : static_cast<std::size_t>(after - sourceStarts_.begin()) - 1;
}

// A line starts after an LF and where a source starts.
bool RecordSplitter::startsLine(std::size_t at) const {
    const bool afterLineEnd = at == 0 ? afterLineEnd_ : pending_[at - 1] == '\n';
    return afterLineEnd || std::ranges::binary_search(sourceStarts_, pendingOffset_ + at);
}

// The stray run grows by the first `size` bytes of pending_, which go.
void RecordSplitter::addStray(std::size_t size) {
    if (size == 0) {
        return;
    }
    if (!stray_) {
        stray_ = StrayBytes{0, recordsOut_, pendingOffset_, 0};
    }
    stray_->size += size;
    afterLineEnd_ = pending_[size - 1] == '\n';
    pending_.erase(0, size);
    pendingOffset_ += size;
}

// Hands the stray run on, a piece for each source it touches.
void RecordSplitter::flushStray() {
    if (!stray_) {
        return;
    }
    std::uint64_t at = stray_->offset;
    const std::uint64_t end = stray_->offset + stray_->size;
    while (at < end) {
        const std::size_t source = sourceAt(at);
        const std::uint64_t sourceEnd =
            source + 1 < sourceStarts_.size() ? sourceStarts_[source + 1] : end;
        const std::uint64_t pieceEnd = std::min(end, sourceEnd);
        straySink_(StrayBytes{source, stray_->recordsBefore, at, pieceEnd - at});
        at = pieceEnd;
    }
    stray_.reset();
}

// The open record ends before pending_[end]; its bytes go with it, up to the
// limit, and those past the limit to a stray piece.
void RecordSplitter::closeOpen(std::size_t end, bool torn) {
    if (end <= recordLimit_) {
        closeRecord(end, torn, false);
        return;
    }
    closeRecord(recordLimit_, false, true);
    addStray(end - recordLimit_);
}

// The open record ends before pending_[end]; its bytes go with it.
void RecordSplitter::closeRecord(std::size_t end, bool torn, bool oversized) {
    SplitRecord record = std::move(*open_);
    open_.reset();
    // The record takes the buffer it grew in, which goes with it; what
    // follows it (a piece of the next one) moves to a small buffer of its own.
    std::string rest = pending_.substr(end);
    record.raw = std::move(pending_);
    record.raw.resize(end);
    pending_ = std::move(rest);
    pendingOffset_ += end;
    afterLineEnd_ = record.raw.back() == '\n';
    record.complete =
        !oversized && record.raw.size() >= record.headerSize + 2 && record.raw.ends_with(" \n");
    record.torn = torn && !record.complete;
    record.oversized = oversized;
    ++recordsOut_;
    recordSink_(std::move(record));
}

void RecordSplitter::scan(bool atEnd) {
    const LineStartTest startsLine = [this](std::size_t at) { return this->startsLine(at); };
    for (;;) {
        const auto found = findRecordHeader(pending_, scanFrom_, startsLine);
        if (!found) {
            break;
        }
        // Taken before the bytes ahead of it move on: the header points into them.
        SplitRecord next;
        next.level.assign(found->header.level);
        next.stamp.assign(found->header.stamp);
        next.time = found->header.time;
        next.headerSize = found->header.size;
        const bool midLine = found->offset > 0 && pending_[found->offset - 1] != '\n';
        if (open_) {
            closeOpen(found->offset, midLine);
        } else {
            addStray(found->offset);
        }
        flushStray();
        next.source = sourceAt(pendingOffset_);
        open_ = std::move(next);
        scanFrom_ = open_->headerSize;
    }
    if (atEnd) {
        if (open_) {
            closeOpen(pending_.size(), false);
        } else {
            addStray(pending_.size());
        }
        flushStray();
        scanFrom_ = 0;
        return;
    }
    // A header that starts in the last few bytes may still be coming.
    const std::size_t keep = layout::maxHeaderSize - 1;
    const auto settledIn = [&] { return pending_.size() > keep ? pending_.size() - keep : 0; };
    if (open_ && settledIn() > recordLimit_) {
        // No header before the limit: the record is cut there, and what
        // follows is skipped up to the next header.
        closeRecord(recordLimit_, false, true);
        scanFrom_ = 0;
        scan(false);
        return;
    }
    if (open_) {
        scanFrom_ = std::max(scanFrom_, settledIn());
    } else {
        addStray(settledIn());
        scanFrom_ = 0;
    }
}

void RecordSplitter::beginSource() {
    sourceStarts_.push_back(streamSize_);
}

// Appends to pending_, growing it by doubling but no further than a record can
// need, so that a record near the limit does not hold twice its size.
void RecordSplitter::append(std::string_view bytes) {
    const std::size_t needed = pending_.size() + bytes.size();
    if (grow_ && needed > growthWatch_) {
        grow_();
    }
    if (needed > pending_.capacity()) {
        const std::size_t most = recordLimit_ + layout::maxHeaderSize + 65536;
        pending_.reserve(std::max(needed, std::min(pending_.capacity() * 2, most)));
    }
    pending_.append(bytes);
}

void RecordSplitter::feed(std::string_view bytes) {
    if (sourceStarts_.empty()) {
        beginSource();
    }
    if (bytes.empty()) {
        return;
    }
    append(bytes);
    streamSize_ += bytes.size();
    scan(false);
}

void RecordSplitter::endSource(bool cut) {
    if (cut) {
        scan(true);
    }
}

bool RecordSplitter::flushWhole(bool placed) {
    if (!open_ || pending_.size() < open_->headerSize + 2 || !pending_.ends_with('\n')) {
        return false;
    }
    const std::size_t lastLine = pending_.rfind('\n', pending_.size() - 2) + 1;
    const auto place = parsePlaceLine(std::string_view(pending_).substr(lastLine));
    const bool endsPlaced = place && lastLine + place->size == pending_.size();
    if (!endsPlaced && (placed || !pending_.ends_with(" \n"))) {
        return false;
    }
    closeOpen(pending_.size(), false);
    flushStray();
    scanFrom_ = 0;
    return true;
}

void RecordSplitter::add(std::string_view bytes, bool cutAtEnd) {
    beginSource();
    feed(bytes);
    endSource(cutAtEnd);
}

RecordSplitter::Result RecordSplitter::finish() && {
    scan(true);
    return std::move(kept_);
}

}  // namespace history
