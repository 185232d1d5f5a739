#pragma once
// The one process-wide logger and its start-up record.

#include <string>

#include "logging/level_logger.hpp"

// Exists, with the logger's defaults, from before main runs until the process
// ends; never replaced or destroyed.
extern logging::LevelLogger appLogger;

// "<Startup> Logging system was initialized. Logging level is set to: <name>"
std::string startupMessage(logging::LogLevel threshold);

// Writes the start-up record through `target` at level info.
void logStartup(logging::LevelLogger& target);
