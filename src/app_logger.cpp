#include "app_logger.hpp"

#include "logging/logging.hpp"

logging::LevelLogger appLogger;

std::string startupMessage(logging::LogLevel threshold) {
    std::string message = "<Startup> Logging system was initialized. Logging level is set to: ";
    message += logging::levelName(threshold);
    return message;
}

void logStartup(logging::LevelLogger& target) {
    target.logAt(logging::LogLevel::info, startupMessage(target.threshold.load()));
}

void logger() {
    logging::SetupLogger(appLogger);
    logStartup(appLogger);
}
