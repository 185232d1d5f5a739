#pragma once
// The one process-wide logger and the call that readies it for the service.

#include <string>

#include "logging/level_logger.hpp"

// Exists, with the logger's defaults, from before main runs until the process
// ends; never replaced or destroyed.
extern logging::LevelLogger appLogger;

// Installs the service's record layout and log file in appLogger, then writes
// the start-up record.
void logger();

// "<Startup> Logging system was initialized. Logging level is set to: <name>"
std::string startupMessage(logging::LogLevel threshold);

// Writes the start-up record through `target` at level info.
void logStartup(logging::LevelLogger& target);
