#include "logging/logging.hpp"

#include <memory>

#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"

namespace logging {

void SetupLogger(LevelLogger& target) {
    // Plain stores without the lock: no record has been made yet and no other
    // thread that could log exists.
    target.recordFormatter = std::make_unique<TextFormatter>(installedFormatSettings);
    target.output = std::make_unique<RotatingLogFile>(installedLogFileSettings);
}

}  // namespace logging
