// Checks the record splitter on any bytes, cut into up to four sources and
// fed in pieces of any size:
// - nothing is lost or added: the stray pieces and the records, in their
//   order, give back the input byte for byte;
// - every record starts with a header that reads back as the one it carries,
//   and no other header starts anywhere inside it (not even mid-line);
// - a record is complete exactly when it ends in the closing space and LF,
//   a torn one is not complete, and its message lies within its bytes;
// - without cuts, the sources split as the one stream they make, and the
//   pieces they come in change nothing.
//
// Input: byte 0 holds a cut flag for each of the first three sources (bits
// 0-2) and the number of source boundaries (bits 3-4); bytes 1 to 3 place the
// boundaries, and byte 1 also sets the size of the pieces fed; the rest is the
// log.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::string_view log(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::size_t boundaries = (control >> 3) & 3;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < boundaries; ++i) {
        cuts.push_back(log.empty() ? 0 : data[1 + i] * log.size() / 255);
    }
    std::ranges::sort(cuts);
    cuts.push_back(log.size());

    // Pieces of 1 to 64 bytes, so that headers fall across them.
    const std::size_t pieceSize = 1 + data[1] % 64;
    RecordSplitter splitter;
    bool anyCut = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const bool cut = i < 3 && (control >> i & 1) != 0;
        anyCut = anyCut || cut;
        splitter.beginSource();
        for (std::size_t at = start; at < cuts[i]; at += pieceSize) {
            splitter.feed(log.substr(at, std::min(pieceSize, cuts[i] - at)));
        }
        splitter.endSource(cut);
        start = cuts[i];
    }
    const auto result = std::move(splitter).finish();

    check(rebuilt(result, log) == log);
    for (const auto& record : result.records) {
        const auto header = history::parseRecordHeader(record.raw);
        check(header.has_value());
        check(header->level == record.level && header->stamp == record.stamp &&
              header->time == record.time && header->size == record.headerSize);
        check(!history::findRecordHeader(record.raw, record.headerSize));
        check(record.complete ==
              (record.raw.size() >= record.headerSize + 2 && record.raw.ends_with(" \n")));
        check(!(record.torn && record.complete));
        const std::string_view message = record.message();
        check(message.data() >= record.raw.data() &&
              message.data() + message.size() <= record.raw.data() + record.raw.size());
    }

    if (!anyCut) {
        RecordSplitter whole;
        whole.add(log);
        const auto once = std::move(whole).finish();
        check(once.records.size() == result.records.size());
        for (std::size_t i = 0; i < once.records.size(); ++i) {
            check(once.records[i].raw == result.records[i].raw);
            check(once.records[i].complete == result.records[i].complete);
            check(once.records[i].torn == result.records[i].torn);
        }
    }
    return 0;
}
