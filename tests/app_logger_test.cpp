/*
 * Checks the start-up record's text and level, and the state in which the process-wide logger
 * begins; the last test holds only while nothing in the same process has changed appLogger.
 */
#include "app_logger.hpp"

#include <gtest/gtest.h>

#include <string>

#include "capture_logger.hpp"

using logging::LogLevel;

namespace {

// Spelled out instead of taken from startupText, so that a change of the record's wording fails
// here.
const std::string startupPrefix =
    "<Startup> Logging system was initialized. Logging level is set to: ";

TEST(AppLogger, StartupMessageNamesTheThreshold) {
    EXPECT_EQ(startupMessage(LogLevel::info), startupPrefix + "info");
    EXPECT_EQ(startupMessage(LogLevel::trace), startupPrefix + "trace");
    // A level without a name still gives a complete message.
    EXPECT_EQ(startupMessage(LogLevel{7}), startupPrefix + "unknown");
}

TEST(AppLogger, StartupRecordIsWrittenAtInfoWithTheLoggersOwnThreshold) {
    CaptureLogger capture;
    logStartup(capture.logger);
    capture.logger.threshold = LogLevel{9};
    logStartup(capture.logger);
    EXPECT_EQ(capture.records, (std::vector<std::string>{"info:" + startupPrefix + "info",
                                                         "info:" + startupPrefix + "unknown"}));
}

TEST(AppLogger, ProcessLoggerStartsWithTheDefaults) {
    EXPECT_EQ(appLogger.threshold.load(), LogLevel::info);
    EXPECT_NE(dynamic_cast<logging::StandardErrorOutput*>(appLogger.output.get()), nullptr);
}

}  // namespace
