#pragma once
// Readies a logger for the service: the coloured record layout with the
// installed format settings, and the rotating log file with the installed
// file settings. Touches nothing on disk; the first record opens the file.

#include "logging/level_logger.hpp"

namespace logging {

void SetupLogger(LevelLogger& target);

}  // namespace logging
