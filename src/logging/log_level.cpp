/*
 * Maps a severity to its name through a table indexed by the level's numeric value.
 */
#include "logging/log_level.hpp"

#include <array>
#include <utility>

namespace logging {

std::string_view levelName(LogLevel level) {
    // Keep the enumerators' order: warning is 3, so it must be names[3].
    static constexpr std::array<std::string_view, 7> names{"panic", "fatal", "error", "warning",
                                                           "info",  "debug", "trace"};
    const auto value = std::to_underlying(level);
    return value < names.size() ? names[value] : "unknown";
}

}  // namespace logging
