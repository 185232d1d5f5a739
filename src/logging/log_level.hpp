#pragma once
// Severity of a record: the lower the value, the more severe. Any 32-bit value
// is a level; only 0 to 6 have names.

#include <cstdint>
#include <string_view>

namespace logging {

enum class LogLevel : std::uint32_t {
    panic = 0,
    fatal = 1,
    error = 2,
    warning = 3,
    info = 4,
    debug = 5,
    trace = 6,
};

// "panic" ... "trace", and "unknown" for every value above 6.
std::string_view levelName(LogLevel level);

}  // namespace logging
