#pragma once
// Sets or unsets one environment variable for the life of the guard and then
// puts back what was there. For TZ the C library and the service's own local
// time are told at once (tzset, rereadLocalTimeZone), so that the tests never
// depend on the machine's time zone.

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.hpp"

namespace testing_support {

class EnvGuard {
public:
    // nullopt unsets the variable.
    EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~EnvGuard() { set(old_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
        if (std::string_view(name_) == "TZ") {
            ::tzset();
            platform::rereadLocalTimeZone();
        }
    }

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace testing_support
