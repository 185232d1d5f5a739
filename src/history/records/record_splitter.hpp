#pragma once
// Cuts the bytes of the log back into the records the service wrote. A record
// starts with a record header (colour, four capital letters, reset, "[" RFC
// 3339 stamp "]", space; or the same without the two colour sequences, as a
// collector that strips them stores records) and runs up to the next header,
// whatever bytes and however many lines lie between. A coloured header is
// recognised in the middle of a line too: a write that failed part-way
// leaves a torn record, and the next record begins right after its last
// byte. A header without colours counts only where a line (or a file)
// starts: a probe's output may quote text that a local user chose (a kernel
// warning names files and processes), and the colour sequences' ESC bytes
// never reach it, while records without colours come from a collector, which
// stores them whole. The sources (the backup, then log.log) are read as one
// stream, so a record that the rotation split across the two comes back
// whole; a source that ends early (a damaged backup) ends its last record
// there instead. Every byte given ends up, in order, in exactly one record or
// one stray piece (bytes before the first header of the stream or after a
// cut); stray pieces are counted, not kept.
//
// The bytes may come in chunks of any size: only the record being read and a
// few bytes that could begin a header are held, and each record is handed on
// as soon as the next header (or the end) is seen. No record is held past a
// limit, the largest record the service writes: one that grows past it is
// handed on cut there, marked oversized, and the bytes after the cut, up to
// the next header, are a stray piece.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

struct RecordHeader {
    std::string_view level;  // the four capitals, e.g. "INFO"
    std::string_view stamp;  // the timestamp between the brackets
    std::chrono::sys_seconds time;
    std::size_t size = 0;  // bytes up to and including the space after "]"
};

// The header at the start of `text`, if one is there.
std::optional<RecordHeader> parseRecordHeader(std::string_view text);

struct FoundHeader {
    std::size_t offset = 0;  // where in the text the header starts
    RecordHeader header;
};

// Whether a line starts at an offset of the text searched.
using LineStartTest = std::function<bool(std::size_t)>;

// The first header in `text` that starts at `from` or later: one with its
// colours anywhere, one without only where `startsLine` says a line starts.
std::optional<FoundHeader> findRecordHeader(std::string_view text, std::size_t from,
                                            const LineStartTest& startsLine);

// The same, where lines start at the text's start and after each LF.
std::optional<FoundHeader> findRecordHeader(std::string_view text, std::size_t from = 0);

// The largest record the service writes (a record never passes the log
// file's size limit, 5 MiB) with room for one more header (42 bytes at
// most, coloured and with an offset): 5,242,922 bytes.
std::size_t maxRecordBytes();

struct SplitRecord {
    std::string raw;  // every byte of the record as it was read
    std::string level;
    std::string stamp;
    std::chrono::sys_seconds time;
    std::size_t headerSize = 0;
    std::size_t source = 0;  // index of the source that holds the header
    // Ends in the closing space and LF, as every record the formatter makes;
    // a record cut by damage, truncation or a failed write does not.
    bool complete = false;
    // The next record's header follows in the middle of a line: the write of
    // this one stopped part-way.
    bool torn = false;
    // The record ran past the splitter's limit: `raw` holds its first bytes
    // up to the limit, and the rest went to a stray piece.
    bool oversized = false;

    // The message: the bytes after the header, less the closing space, LF and
    // the fill. A message shorter than the field is filled with spaces, so
    // trailing spaces of such a message cannot be told from the fill and go
    // with it. A record that is not complete gives its bytes as they are.
    [[nodiscard]] std::string_view message() const;
};

struct StrayBytes {
    std::size_t source = 0;
    std::size_t recordsBefore = 0;  // it lies between this many records and the next
    std::uint64_t offset = 0;       // where it starts in the stream of all sources
    std::uint64_t size = 0;
};

class RecordSplitter {
public:
    using RecordSink = std::function<void(SplitRecord&&)>;
    using StraySink = std::function<void(const StrayBytes&)>;

    // Keeps what it finds, for `finish` to return.
    explicit RecordSplitter(std::size_t recordLimit = maxRecordBytes());  // at least one header
    // Hands each record and stray piece on as soon as it is whole.
    RecordSplitter(RecordSink records, StraySink stray, std::size_t recordLimit = maxRecordBytes());
    RecordSplitter(const RecordSplitter&) = delete;
    RecordSplitter& operator=(const RecordSplitter&) = delete;

    // Starts the next source, gives its bytes in any number of pieces, and
    // ends it. `cut`: the source stops short of what was written, so its
    // last record ends with it.
    void beginSource();
    void feed(std::string_view bytes);
    void endSource(bool cut);

    // Hands on the record being read when its bytes so far end as a record
    // ends: with the place line a collector writes after each record
    // (record_place.hpp), or, unless the log is `placed` (has shown place
    // lines), with the closing space and LF of every record the service
    // writes. For a reader that follows a log, which holds the record whole
    // once its writer has stopped there. Returns whether it did.
    bool flushWhole(bool placed);

    // The three at once, for a source held whole.
    void add(std::string_view bytes, bool cutAtEnd = false);

    // Calls `grow` before the bytes held would pass `bytes` (for a record that
    // large), each time: it may wait until memory can be spared, and is then
    // expected to return at once on later calls.
    void watchGrowth(std::size_t bytes, std::function<void()> grow);

    // The memory the record being read holds.
    [[nodiscard]] std::size_t heldBytes() const { return pending_.capacity(); }

    struct Result {
        std::vector<SplitRecord> records;
        std::vector<StrayBytes> stray;
    };
    // Ends the stream. Returns what was found when nothing was handed on.
    Result finish() &&;

private:
    void scan(bool atEnd);
    void closeOpen(std::size_t end, bool torn);
    void closeRecord(std::size_t end, bool torn, bool oversized);
    void addStray(std::size_t size);
    void flushStray();
    void append(std::string_view bytes);
    [[nodiscard]] std::size_t sourceAt(std::uint64_t offset) const;
    [[nodiscard]] bool startsLine(std::size_t at) const;

    Result kept_;
    RecordSink recordSink_;
    StraySink straySink_;
    std::size_t recordLimit_;
    std::size_t growthWatch_ = 0;
    std::function<void()> grow_;
    std::size_t recordsOut_ = 0;
    std::vector<std::uint64_t> sourceStarts_;  // stream offset where each source begins
    std::uint64_t streamSize_ = 0;
    // The open record's bytes, or, between records, the last few stray bytes
    // (one of which may begin a header).
    std::string pending_;
    std::uint64_t pendingOffset_ = 0;  // stream offset of pending_[0]
    bool afterLineEnd_ = true;         // the byte before pending_[0] is an LF, or there is none
    std::size_t scanFrom_ = 0;         // headers before this offset are already ruled out
    std::optional<SplitRecord> open_;  // the open record, without its bytes
    std::optional<StrayBytes> stray_;  // the stray run not yet handed on
};

}  // namespace history
