// Checks the record splitter on any bytes, cut into up to four sources and
// fed in pieces of any size:
// - nothing is lost or added: the stray pieces and the records, in their
//   order, give back the input byte for byte;
// - every record starts with a header that reads back as the one it carries,
//   and no other header starts inside it where it could (a coloured one
//   anywhere, one without colours at a line's start);
// - a record without colours starts where a line or a source starts: a
//   header quoted in the middle of a line never begins one;
// - no record is longer than the limit; one that was cut there is marked
//   oversized, and neither complete nor torn;
// - a record is complete exactly when it ends in the closing space and LF
//   and was not cut, a torn one is not complete, and its message lies within
//   its bytes;
// - without cuts, the pieces the sources come in change nothing, and when
//   every source starts a line the sources split as the one stream they make.
//
// Input: byte 0 holds a cut flag for each of the first three sources (bits
// 0-2), the number of source boundaries (bits 3-4) and whether records are
// limited to a few hundred bytes (bit 5); bytes 1 to 3 place the boundaries,
// byte 1 also sets the size of the pieces fed and byte 3 the small limit; the
// rest is the log.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "history/records/record_splitter.hpp"

namespace {

using history::RecordSplitter;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::string rebuilt(const RecordSplitter::Result& result, std::string_view log) {
    std::string all;
    std::size_t stray = 0;
    for (std::size_t i = 0; i <= result.records.size(); ++i) {
        while (stray < result.stray.size() && result.stray[stray].recordsBefore == i) {
            const auto& piece = result.stray[stray++];
            check(piece.size > 0 && piece.offset + piece.size <= log.size());
            all += log.substr(piece.offset, piece.size);
        }
        if (i < result.records.size()) {
            all += result.records[i].raw;
        }
    }
    check(stray == result.stray.size());
    return all;
}

// The splitter's result for `sources`, each added whole or in pieces.
RecordSplitter::Result split(std::string_view log, const std::vector<std::size_t>& ends,
                             std::uint8_t cutFlags, std::size_t pieceSize, std::size_t limit) {
    RecordSplitter splitter(limit);
    std::size_t start = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const bool cut = i < 3 && (cutFlags >> i & 1) != 0;
        splitter.beginSource();
        for (std::size_t at = start; at < ends[i]; at += pieceSize) {
            splitter.feed(log.substr(at, std::min(pieceSize, ends[i] - at)));
        }
        splitter.endSource(cut);
        start = ends[i];
    }
    return std::move(splitter).finish();
}

void checkSame(const RecordSplitter::Result& a, const RecordSplitter::Result& b) {
    check(a.records.size() == b.records.size());
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        check(a.records[i].raw == b.records[i].raw);
        check(a.records[i].complete == b.records[i].complete);
        check(a.records[i].torn == b.records[i].torn);
        check(a.records[i].oversized == b.records[i].oversized);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::string_view log(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::size_t boundaries = (control >> 3) & 3;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < boundaries; ++i) {
        ends.push_back(log.empty() ? 0 : data[1 + i] * log.size() / 255);
    }
    std::ranges::sort(ends);
    ends.push_back(log.size());
    const std::uint8_t cutFlags = control & 7;
    const bool anyCut = (cutFlags & ((1U << ends.size()) - 1)) != 0;
    const std::size_t limit =
        (control & 0x20) != 0 ? 64 + std::size_t{data[3]} * 2 : history::maxRecordBytes();

    // Pieces of 1 to 64 bytes, so that headers fall across them.
    const auto result = split(log, ends, cutFlags, 1 + data[1] % 64, limit);

    check(rebuilt(result, log) == log);
    // Where each record starts in the stream, from the pieces in order.
    std::uint64_t offset = 0;
    std::size_t stray = 0;
    for (std::size_t r = 0; r < result.records.size(); ++r) {
        for (; stray < result.stray.size() && result.stray[stray].recordsBefore == r; ++stray) {
            offset += result.stray[stray].size;
        }
        const auto& record = result.records[r];
        const auto header = history::parseRecordHeader(record.raw);
        check(header.has_value());
        check(header->level == record.level && header->stamp == record.stamp &&
              header->time == record.time && header->size == record.headerSize);
        check(!history::findRecordHeader(record.raw, record.headerSize));
        check(record.raw.size() <= limit);
        check(!record.oversized || record.raw.size() == limit);
        check(record.complete == (!record.oversized && record.raw.size() >= record.headerSize + 2 &&
                                  record.raw.ends_with(" \n")));
        check(!(record.torn && record.complete));
        check(!(record.torn && record.oversized));
        if (record.raw.front() != '\x1b' && offset > 0) {
            const bool sourceStart = std::ranges::find(ends, offset) != ends.end();
            check(log[offset - 1] == '\n' || sourceStart);
        }
        const std::string_view message = record.message();
        check(message.data() >= record.raw.data() &&
              message.data() + message.size() <= record.raw.data() + record.raw.size());
        offset += record.raw.size();
    }

    if (!anyCut) {
        checkSame(result, split(log, ends, 0, log.size() + 1, limit));
        const bool linesStart = std::ranges::all_of(ends, [&](std::size_t end) {
            return end == 0 || end == log.size() || log[end - 1] == '\n';
        });
        if (linesStart) {
            checkSame(result, split(log, {log.size()}, 0, log.size() + 1, limit));
        }
    }
    return 0;
}
