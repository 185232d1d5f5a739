#pragma once
// The record layout of the log file. With colours on, a record is
//   ESC[<colour>m LEVL ESC[0m [YYYY-MM-DDThh:mm:ss±hh:mm] SP message+fill SP LF
// (without the spaces shown here between pieces): the message loses one final
// LF and is padded with spaces to 44 characters, counting UTF-8 code points and
// every byte outside a well-formed sequence as one. Without colours the two
// escape sequences are left out; without absoluteTime the bracketed stamp is.
// The result depends only on the record and the process's local time zone.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "logging/record_formatter.hpp"
#include "logging/record_layout.hpp"
#include "logging/settings.hpp"

namespace logging {

inline constexpr std::size_t messageFieldWidth = 44;

class TextFormatter final : public RecordFormatter {
public:
    explicit TextFormatter(FormatSettings settings) : settings_(settings) {}
    std::string format(const LogRecord& record) const override;

private:
    FormatSettings settings_;
};

// The level's tag as records carry it: its name in capitals, cut to four
// letters ("INFO", "ERRO").
std::array<char, layout::levelTextSize> levelTag(LogLevel level);

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when
// none starts there (a stray continuation byte, a cut sequence, an overlong
// form, a surrogate, or a value above U+10FFFF).
std::size_t utf8SequenceLength(std::string_view bytes);

// Characters in `text` as the fill counts them, stopping once `limit` is
// reached: a record only needs to know whether the message is short.
std::size_t countCharacters(std::string_view text, std::size_t limit);

// The RFC 3339 local time with whole seconds and "Z" or ±hh:mm from the
// offset in force at that instant, written to `out` (at least 40 bytes);
// returns the number of bytes written.
std::size_t formatTimestamp(std::chrono::system_clock::time_point time, char* out);

}  // namespace logging
