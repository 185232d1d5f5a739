#pragma once
// Where formatted records go: one call per whole record, success or an error
// with a text. Nothing about partial counts leaks out.

#include <string_view>

#include "platform/error.hpp"

namespace logging {

class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual platform::Result<> write(std::string_view record) = 0;
};

}  // namespace logging
