#pragma once
// Cuts the bytes of the log back into the records the service wrote. A record
// starts at a line that begins with a record header (colour, four capital
// letters, reset, "[" RFC 3339 stamp "]", space) and runs up to the next such
// line, whatever bytes and however many lines lie between. The sources (the
// backup, then log.log) are read as one stream, so a record that the rotation
// split across the two comes back whole; a source that ends early (a damaged
// backup) ends its last record there instead. Every byte given ends up, in
// order, in exactly one record or one stray piece (bytes before the first
// header of the stream or after a cut).

#include <chrono>
#include <cstddef>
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

// The header at the start of `line`, if one is there.
std::optional<RecordHeader> parseRecordHeader(std::string_view line);

struct SplitRecord {
    std::string raw;  // every byte of the record as it was read
    std::string level;
    std::string stamp;
    std::chrono::sys_seconds time;
    std::size_t headerSize = 0;
    std::size_t source = 0;  // index of the source that holds the header
    // Ends in the closing space and LF, as every record the formatter makes;
    // a record cut by damage or truncation does not.
    bool complete = false;

    // The message: the bytes after the header, less the closing space, LF and
    // the fill. A message shorter than the field is filled with spaces, so
    // trailing spaces of such a message cannot be told from the fill and go
    // with it. A record that is not complete gives its bytes as they are.
    [[nodiscard]] std::string_view message() const;
};

struct StrayBytes {
    std::size_t source = 0;
    std::size_t recordsBefore = 0;  // it lies between this many records and the next
    std::string bytes;
};

class RecordSplitter {
public:
    // Adds the next source. `cutAtEnd`: the source stops short of what was
    // written, so its last record ends with it.
    void add(std::string_view bytes, bool cutAtEnd = false);

    struct Result {
        std::vector<SplitRecord> records;
        std::vector<StrayBytes> stray;
    };
    // Ends the stream: the records and stray pieces found, in stream order.
    Result finish() &&;

private:
    void endLine();
    void append(std::string_view bytes, std::size_t source);
    void closeRecord();

    std::vector<SplitRecord> records_;
    std::vector<StrayBytes> stray_;
    std::optional<SplitRecord> open_;
    std::size_t source_ = 0;  // index of the source being added
    // The line being gathered, and where in it each source's bytes begin.
    struct Piece {
        std::size_t offset;
        std::size_t source;
    };
    std::string line_;
    std::vector<Piece> pieces_;
};

}  // namespace history
