#pragma once
// A logger with a severity threshold. Records above the threshold cost one
// atomic load and nothing else. A record that is made is formatted and handed
// to the output in one write under `lock`, so records never interleave; when
// the write fails, one line "Failed to write to log, <text>\n" goes to the
// failure descriptor (standard error) and the record is lost. logAt never
// reports anything to its caller.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "logging/log_level.hpp"
#include "logging/log_output.hpp"
#include "logging/record_formatter.hpp"
#include "platform/wall_clock_now.hpp"

namespace logging {

class LevelLogger {
public:
    using WallClock = std::chrono::system_clock::time_point (*)();

    // The defaults every process starts with: threshold info, standard error
    // as the output, the formatter with every setting off.
    LevelLogger();
    LevelLogger(std::unique_ptr<RecordFormatter> formatter, std::unique_ptr<LogOutput> out,
                LogLevel level, WallClock clock = &platform::wallClockNow, int failureFd = 2);

    void logAt(LogLevel level, std::string_view message);

    // Replaced only before any record is made and before any other thread
    // that could log exists, so plain assignments do.
    std::unique_ptr<RecordFormatter> recordFormatter;
    std::unique_ptr<LogOutput> output;
    std::atomic<LogLevel> threshold;
    std::mutex lock;

private:
    void reportFailure(std::string_view errorText) const;

    WallClock clock_;
    int failureFd_;
};

// The output a logger starts with: the process's standard error.
class StandardErrorOutput final : public LogOutput {
public:
    platform::Result<> write(std::string_view record) override;
};

}  // namespace logging
