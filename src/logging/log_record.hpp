#pragma once
// What the logger hands its formatter: a level, the wall-clock instant the
// record was made, and the caller's bytes untouched. Nothing else.

#include <chrono>
#include <string_view>

#include "logging/log_level.hpp"

namespace logging {

struct LogRecord {
    LogLevel level;
    std::chrono::system_clock::time_point time;
    std::string_view message;
};

}  // namespace logging
