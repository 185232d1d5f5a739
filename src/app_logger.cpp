#include "app_logger.hpp"

logging::LevelLogger appLogger;

std::string startupMessage(logging::LogLevel threshold) {
    std::string message = "<Startup> Logging system was initialized. Logging level is set to: ";
    message += logging::levelName(threshold);
    return message;
}

void logStartup(logging::LevelLogger& target) {
    target.logAt(logging::LogLevel::info, startupMessage(target.threshold.load()));
}
