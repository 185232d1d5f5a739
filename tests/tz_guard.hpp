#pragma once
// Sets the process's time zone for one test and puts the old one back, so the
// tests never depend on the machine's zone.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TzGuard {
public:
    explicit TzGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        set(zone);
    }
    ~TzGuard() {
        if (old_) {
            set(old_->c_str());
        } else {
            ::unsetenv("TZ");
            ::tzset();
        }
    }
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

    static void set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};
