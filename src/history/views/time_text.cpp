#include "history/views/time_text.hpp"

#include <cstdlib>

#include "history/records/rfc3339.hpp"
#include "platform/wall_clock_now.hpp"

namespace history {

TimeText::TimeText(const ZoneOffset& zone, bool utc)
    : zone_(zone ? zone : machineZone()), utc_(utc), width_(20) {
    // A zone at UTC now and half a year either side writes every time with
    // a Z, as UTC does.
    const std::int64_t now = std::chrono::floor<std::chrono::seconds>(platform::wallClockNow())
                                 .time_since_epoch()
                                 .count();
    for (const std::int64_t at : {now - 182 * 86400, now, now + 182 * 86400}) {
        if (!utc_ && zone_(at).value_or(0) != 0) {
            width_ = 25;
        }
    }
}

std::string TimeText::operator()(std::chrono::sys_seconds time) const {
    std::string out;
    append(time, out);
    return out;
}

void TimeText::append(std::chrono::sys_seconds time, std::string& out) const {
    const std::optional<long> offset =
        utc_ ? std::optional<long>(0) : zone_(time.time_since_epoch().count());
    if (!offset || *offset == 0) {
        // A time the zone cannot tell is shown in UTC: said plainly by its Z.
        out += formatUtc(time);
        return;
    }
    std::string local = formatUtc(time + std::chrono::seconds(*offset));
    local.pop_back();  // the Z
    const long minutes = std::labs(*offset) / 60;
    const auto two = [](long n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    out += local;
    out += *offset < 0 ? '-' : '+';
    out += two(minutes / 60) + ":" + two(minutes % 60);
}

}  // namespace history
