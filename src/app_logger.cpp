/*
 * Holds the shared logger and words its start-up record from the target's threshold, read once
 * when the record is written.
 */
#include "app_logger.hpp"

#include "record_texts.hpp"

logging::LevelLogger appLogger;

std::string startupMessage(logging::LogLevel threshold) {
    std::string message(startupText);
    message += logging::levelName(threshold);
    return message;
}

void logStartup(logging::LevelLogger& target) {
    target.logAt(logging::LogLevel::info, startupMessage(target.threshold.load()));
}
