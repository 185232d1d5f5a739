#pragma once
// The two probes of the device's state. Each runs one command line through
// bash and returns its standard output whole, or an empty string when the
// run failed; getLsUsb also writes an error record for each failed run.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "logging/level_logger.hpp"
#include "platform/error.hpp"

// Program name and the arguments after argument zero in; the complete
// standard output or a failure out.
using ProcessRunner = std::function<platform::Result<std::string>(
    std::string_view program, std::span<const std::string> args)>;

// The probes as the service runs them: the real process runner, appLogger.
std::string getLsUsb();
std::string getDmesg();

std::string getLsUsb(const ProcessRunner& run, logging::LevelLogger& log);
std::string getDmesg(const ProcessRunner& run);
