#include "logging/level_logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"

namespace logging {

LevelLogger::LevelLogger()
    : LevelLogger(std::make_unique<TextFormatter>(FormatSettings{}),
                  std::make_unique<StandardErrorOutput>(), LogLevel::info) {}

LevelLogger::LevelLogger(std::unique_ptr<RecordFormatter> formatter, std::unique_ptr<LogOutput> out,
                         LogLevel level, WallClock clock, int failureFd)
    : recordFormatter(std::move(formatter)),
      output(std::move(out)),
      threshold(level),
      clock_(clock),
      failureFd_(failureFd) {}

void LevelLogger::logAt(LogLevel level, std::string_view message) {
    if (std::to_underlying(level) > std::to_underlying(threshold.load(std::memory_order_relaxed))) {
        return;
    }
    const LogRecord record{level, clock_(), message};
    const std::lock_guard guard(lock);
    const std::string bytes = recordFormatter->format(record);
    if (auto written = output->write(bytes); !written) {
        reportFailure(written.error().text);
    }
}

void LevelLogger::reportFailure(std::string_view errorText) const {
    // One write(2) of the whole line, so that lines from several processes
    // sharing the descriptor stay whole. Its own failure has nowhere to go;
    // the process ignores SIGPIPE, so a vanished reader cannot end it either.
    std::string line = "Failed to write to log, ";
    line += errorText;
    line += '\n';
    while (::write(failureFd_, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

platform::Result<> StandardErrorOutput::write(std::string_view record) {
    while (!record.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, record.data(), record.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return platform::unexpected(platform::systemError("write", "/dev/stderr", errno));
        }
        record.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace logging
