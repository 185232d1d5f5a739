#include "history/records/record_splitter.hpp"

#include <algorithm>

#include "history/records/rfc3339.hpp"
#include "logging/record_layout.hpp"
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

std::optional<FoundHeader> findRecordHeader(std::string_view text, std::size_t from) {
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
        if (auto header = parseRecordHeader(text.substr(open - layout::levelTextSize))) {
            return FoundHeader{open - layout::levelTextSize, *header};
        }
    }
    return std::nullopt;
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

RecordSplitter::RecordSplitter()
    : recordSink_([this](SplitRecord&& record) { kept_.records.push_back(std::move(record)); }),
      straySink_([this](const StrayBytes& stray) { kept_.stray.push_back(stray); }) {}

RecordSplitter::RecordSplitter(RecordSink records, StraySink stray)
    : recordSink_(std::move(records)), straySink_(std::move(stray)) {}

std::size_t RecordSplitter::sourceAt(std::uint64_t offset) const {
    const auto after = std::ranges::upper_bound(sourceStarts_, offset);
    return after == sourceStarts_.begin()
               ? 0
               : static_cast<std::size_t>(after - sourceStarts_.begin()) - 1;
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

// The open record ends before pending_[end]; its bytes go with it.
void RecordSplitter::closeRecord(std::size_t end, bool torn) {
    SplitRecord record = std::move(*open_);
    open_.reset();
    // The record takes the buffer it grew in, which goes with it; what
    // follows it (a piece of the next one) moves to a small buffer of its own.
    std::string rest = pending_.substr(end);
    record.raw = std::move(pending_);
    record.raw.resize(end);
    pending_ = std::move(rest);
    pendingOffset_ += end;
    record.complete = record.raw.size() >= record.headerSize + 2 && record.raw.ends_with(" \n");
    record.torn = torn && !record.complete;
    ++recordsOut_;
    recordSink_(std::move(record));
}

void RecordSplitter::scan(bool atEnd) {
    for (;;) {
        const auto found = findRecordHeader(pending_, scanFrom_);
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
            closeRecord(found->offset, midLine);
        } else {
            addStray(found->offset);
            flushStray();
        }
        next.source = sourceAt(pendingOffset_);
        open_ = std::move(next);
        scanFrom_ = open_->headerSize;
    }
    if (atEnd) {
        if (open_) {
            closeRecord(pending_.size(), false);
        } else {
            addStray(pending_.size());
        }
        flushStray();
        scanFrom_ = 0;
        return;
    }
    // A header that starts in the last few bytes may still be coming.
    const std::size_t keep = layout::maxHeaderSize - 1;
    const std::size_t settled = pending_.size() > keep ? pending_.size() - keep : 0;
    if (open_) {
        scanFrom_ = std::max(scanFrom_, settled);
    } else {
        addStray(settled);
        scanFrom_ = 0;
    }
}

void RecordSplitter::beginSource() {
    sourceStarts_.push_back(streamSize_);
}

void RecordSplitter::feed(std::string_view bytes) {
    if (sourceStarts_.empty()) {
        beginSource();
    }
    if (bytes.empty()) {
        return;
    }
    pending_.append(bytes);
    streamSize_ += bytes.size();
    scan(false);
}

void RecordSplitter::endSource(bool cut) {
    if (cut) {
        scan(true);
    }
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
