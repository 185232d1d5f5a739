#pragma once
// Turns one record into the complete bytes written for it. Cannot fail.

#include <string>

#include "logging/log_record.hpp"

namespace logging {

class RecordFormatter {
public:
    virtual ~RecordFormatter() = default;
    virtual std::string format(const LogRecord& record) const = 0;
};

}  // namespace logging
