/*
 * Gathers the bytes of each source into lines and tests where records begin. add() carries an
 * unfinished line over into the next source, endLine() hands a gathered line to the open record
 * or, with none open, to the stray pieces, and closeRecord() moves the open record to the results.
 * Sources have to be added in stream order and finish() called last, as it flushes the carried
 * line and moves the results out.
 */
#include "history/record_splitter.hpp"

#include "history/rfc3339.hpp"
#include "logging/text_formatter.hpp"

namespace history {

std::optional<RecordHeader> parseRecordHeader(std::string_view line) {
    // ESC "[" colour "m" LEVL ESC "[0m" "[" stamp "]" SP
    if (!line.starts_with("\x1b[")) {
        return std::nullopt;
    }
    std::size_t pos = 2;
    const std::size_t digitsStart = pos;
    while (pos < line.size() && pos - digitsStart < 3 && line[pos] >= '0' && line[pos] <= '9') {
        ++pos;
    }
    if (pos == digitsStart || pos >= line.size() || line[pos] != 'm') {
        return std::nullopt;
    }
    ++pos;
    // Level, reset and opening bracket take 9 bytes, so past this test the fixed-width reads below
    // stay inside the line.
    if (line.size() - pos < 4 + 4 + 1) {
        return std::nullopt;
    }
    const std::string_view level = line.substr(pos, 4);
    for (const char c : level) {
        if (c < 'A' || c > 'Z') {
            return std::nullopt;
        }
    }
    pos += 4;
    if (line.substr(pos, 5) != "\x1b[0m[") {
        return std::nullopt;
    }
    pos += 5;
    // The stamp is 20 bytes with "Z" and 25 with an offset.
    for (const std::size_t length : {std::size_t{20}, std::size_t{25}}) {
        if (line.size() - pos < length + 2 || line[pos + length] != ']' ||
            line[pos + length + 1] != ' ') {
            continue;
        }
        const std::string_view stamp = line.substr(pos, length);
        if (auto time = parseRecordStamp(stamp)) {
            // The size counts from the start of the line: with a two-digit colour the stamp starts
            // at 14, so a 20-byte stamp gives 14 + 20 + 2 = 36.
            return RecordHeader{level, stamp, *time, pos + length + 2};
        }
    }
    return std::nullopt;
}

std::string_view SplitRecord::message() const {
    std::string_view field = std::string_view(raw).substr(headerSize);
    if (!complete) {
        return field;
    }
    // closeRecord() sets complete only where at least two bytes follow the header, so the field is
    // long enough for this.
    field.remove_suffix(2);
    if (logging::countCharacters(field, logging::messageFieldWidth + 1) <=
        logging::messageFieldWidth) {
        while (!field.empty() && field.back() == ' ') {
            field.remove_suffix(1);
        }
    }
    return field;
}

void RecordSplitter::append(std::string_view bytes, std::size_t source) {
    if (bytes.empty()) {
        return;
    }
    if (open_) {
        open_->raw.append(bytes);
        return;
    }
    if (stray_.empty() || stray_.back().source != source ||
        stray_.back().recordsBefore != records_.size()) {
        stray_.push_back(StrayBytes{source, records_.size(), {}});
    }
    stray_.back().bytes.append(bytes);
}

void RecordSplitter::closeRecord() {
    if (open_) {
        // The size test keeps the header's own space from passing as the closing one: a header
        // followed directly by LF also ends in space and LF, but has one byte after it, not two.
        open_->complete = open_->raw.size() >= open_->headerSize + 2 && open_->raw.ends_with(" \n");
        records_.push_back(std::move(*open_));
        open_.reset();
    }
}

// A header counts at the start of a line, and where a source begins inside a
// line: a line cut short at the end of one source is followed by the next
// record at the start of the next.
void RecordSplitter::endLine() {
    const std::string_view line = line_;
    std::size_t placed = 0;
    std::size_t placedSource = pieces_.empty() ? source_ : pieces_.front().source;
    for (const Piece& piece : pieces_) {
        const auto header = parseRecordHeader(line.substr(piece.offset));
        if (!header) {
            continue;
        }
        // Bytes ahead of this header belong to the record still open, so they go in before it is
        // closed.
        append(line.substr(placed, piece.offset - placed), placedSource);
        closeRecord();
        SplitRecord record;
        record.level.assign(header->level);
        record.stamp.assign(header->stamp);
        record.time = header->time;
        record.headerSize = header->size;
        record.source = piece.source;
        open_ = std::move(record);
        placed = piece.offset;
        placedSource = piece.source;
    }
    // A new record's raw is still empty here; this puts in its header along with the rest of the
    // line.
    append(line.substr(placed), placedSource);
    line_.clear();
    pieces_.clear();
}

void RecordSplitter::add(std::string_view bytes, bool cutAtEnd) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t lf = bytes.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        // If source 0 ends in "ab" without LF, the line holds pieces at offsets 0 and 2, and
        // endLine() tries a header at both.
        if (pieces_.empty() || pieces_.back().source != source_) {
            pieces_.push_back(Piece{line_.size(), source_});
        }
        line_.append(bytes.substr(pos, end - pos));
        if (lf != std::string_view::npos) {
            endLine();
        }
        pos = end;
    }
    if (cutAtEnd) {
        // With the record closed here, the next source's bytes up to its first header become stray
        // instead of joining it.
        endLine();
        closeRecord();
    }
    ++source_;
}

RecordSplitter::Result RecordSplitter::finish() && {
    endLine();
    closeRecord();
    return Result{std::move(records_), std::move(stray_)};
}

}  // namespace history
