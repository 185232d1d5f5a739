#pragma once
// The times a view shows, every one in one zone, whatever zone the device
// wrote its records in: the reader's local time, with its offset
// ("2026-03-04T10:00:00+01:00"), as a person at that machine reads clocks;
// or UTC with --utc ("2026-03-04T09:00:00Z"). An offset of zero is written
// "Z" either way: the same instant, one way of writing it.

#include <chrono>
#include <string>

#include "history/model/time_forms.hpp"

namespace history {

class TimeText {
public:
    // `zone` unset: the machine's.
    TimeText(const ZoneOffset& zone, bool utc);

    [[nodiscard]] std::string operator()(std::chrono::sys_seconds time) const;
    void append(std::chrono::sys_seconds time, std::string& out) const;

    // How many columns a time takes: 20 in UTC (and in a zone that is UTC
    // all year), 25 with an offset ("+hh:mm").
    [[nodiscard]] std::size_t width() const { return width_; }

private:
    ZoneOffset zone_;
    bool utc_;
    std::size_t width_;
};

}  // namespace history
