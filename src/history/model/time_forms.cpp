#include "history/model/time_forms.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "history/records/text_reader.hpp"
#include "platform/local_time.hpp"

namespace history {
namespace {

using namespace std::chrono;

// Further than this from now a relative time is refused: it could only be
// a slip of the keyboard, and it keeps every sum far from overflowing.
constexpr std::int64_t farthestRelative = std::int64_t{10000} * 366 * 86400;

// A date, and a time of day when one follows, as written: the wall reading
// as if it were UTC, and the zone's offset when the text gives one.
struct Written {
    sys_seconds wall;
    microseconds fraction{0};
    std::optional<seconds> offset;
};

std::optional<Written> readWritten(std::string_view text) {
    TextReader in(text);
    const auto date = readDate(in);
    if (!date) {
        return std::nullopt;
    }
    Written out{*date, microseconds{0}, std::nullopt};
    if (in.done()) {
        return out;
    }
    if (!in.literal('T') && !in.literal('t') && !in.literal(' ')) {
        return std::nullopt;
    }
    const auto h = in.digits(2);
    if (!h || !in.literal(':')) {
        return std::nullopt;
    }
    const auto mi = in.digits(2);
    if (!mi) {
        return std::nullopt;
    }
    int s = 0;
    if (in.literal(':')) {
        const auto sec = in.digits(2);
        if (!sec) {
            return std::nullopt;
        }
        s = *sec;
        const auto fraction = readFraction(in);
        if (!fraction) {
            return std::nullopt;
        }
        out.fraction = *fraction;
    }
    // Second 60 is a leap second: it reads as the first second of the next
    // minute, which is where the clock puts it.
    if (*h > 23 || *mi > 59 || s > 60) {
        return std::nullopt;
    }
    out.wall += hours{*h} + minutes{*mi} + seconds{s};
    if (!in.done()) {
        out.offset = readOffset(in, false);
        if (!out.offset || !in.done()) {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::int64_t> unitSeconds(std::string_view unit) {
    using Unit = std::pair<std::string_view, std::int64_t>;
    static constexpr std::array<Unit, 17> units{{
        {"s", 1},
        {"sec", 1},
        {"second", 1},
        {"seconds", 1},
        {"m", 60},
        {"min", 60},
        {"minute", 60},
        {"minutes", 60},
        {"h", 3600},
        {"hour", 3600},
        {"hours", 3600},
        {"d", 86400},
        {"day", 86400},
        {"days", 86400},
        {"w", 604800},
        {"week", 604800},
        {"weeks", 604800},
    }};
    const auto* found = std::ranges::find(units, unit, &Unit::first);
    if (found == units.end()) {
        return std::nullopt;
    }
    return found->second;
}

// "-2h", "+1h30min", "-1 week", "2h ago": seconds from now.
std::optional<std::int64_t> readRelative(std::string_view text) {
    TextReader in(text);
    int sign = 0;
    if (in.literal('-')) {
        sign = -1;
    } else if (in.literal('+')) {
        sign = 1;
    }
    std::int64_t total = 0;
    bool any = false;
    for (;;) {
        in.spaces();
        if (!TextReader::isDigit(in.peek())) {
            break;
        }
        const auto n = in.number();
        in.spaces();
        const auto unit = n ? unitSeconds(in.letters()) : std::nullopt;
        if (!unit) {
            return std::nullopt;
        }
        total += *n * *unit;
        if (total > farthestRelative) {
            return std::nullopt;
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    if (sign == 0) {
        // Without a sign only "... ago" says which way.
        if (in.letters() != "ago") {
            return std::nullopt;
        }
        sign = -1;
    }
    if (!in.done()) {
        return std::nullopt;
    }
    return sign * total;
}

}  // namespace

ZoneOffset machineZone() {
    return [](std::int64_t t) -> std::optional<long> {
        const auto local = platform::localTime(t);
        if (!local) {
            return std::nullopt;
        }
        return local->offset;
    };
}

ZoneOffset utcZone() {
    return [](std::int64_t) -> std::optional<long> { return 0L; };
}

std::optional<sys_seconds> instantOfLocal(sys_seconds wall, const ZoneOffset& zone) {
    // Offsets change at most once within a day of any reading: those a day
    // before and after it are every offset the reading can be in.
    const std::int64_t w = wall.time_since_epoch().count();
    std::array<long, 3> offsets{};
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto offset = zone(w + (static_cast<std::int64_t>(i) - 1) * 86400);
        if (!offset) {
            return std::nullopt;
        }
        offsets[i] = *offset;
    }
    // The reading under each offset, where the zone agrees: the earliest.
    std::optional<std::int64_t> found;
    for (const long offset : offsets) {
        const std::int64_t t = w - offset;
        if (zone(t) == offset && (!found || t < *found)) {
            found = t;
        }
    }
    if (!found) {
        // Skipped: read with the offset in force before the jump, which
        // puts it past the jump by as far as it lies into the gap.
        const long highest = *std::ranges::max_element(offsets);
        const auto before = zone(w - highest);
        if (!before) {
            return std::nullopt;
        }
        found = w - *before;
    }
    return sys_seconds{seconds{*found}};
}

namespace {

// "@1772582400", "@1772582400.25": seconds since the epoch, as journalctl
// and date(1) take them.
std::optional<Instant> readEpoch(std::string_view text) {
    TextReader in(text);
    if (!in.literal('@') || !TextReader::isDigit(in.peek())) {
        return std::nullopt;
    }
    const auto secondsSinceEpoch = in.number();
    if (!secondsSinceEpoch || *secondsSinceEpoch > farthestRelative) {
        return std::nullopt;
    }
    const auto fraction = readFraction(in);
    if (!fraction || !in.done()) {
        return std::nullopt;
    }
    return Instant{seconds{*secondsSinceEpoch}} + *fraction;
}

}  // namespace

std::optional<Instant> parseTimeForm(std::string_view text, const TimeContext& context) {
    const auto nowSeconds = floor<seconds>(context.now);
    if (text == "now") {
        return context.now;
    }
    if (text.starts_with('@')) {
        return readEpoch(text);
    }
    // "2026-03-04 00:00:00 UTC", as journalctl writes and takes times: the
    // date and time read in UTC, whatever the machine's zone.
    if (text.size() > 4 && text.ends_with(" UTC")) {
        const TimeContext inUtc{context.now, utcZone()};
        const std::string_view rest = text.substr(0, text.size() - 4);
        return readWritten(rest) ? parseTimeForm(rest, inUtc) : std::nullopt;
    }
    std::optional<int> dayShift;
    if (text == "today") {
        dayShift = 0;
    } else if (text == "yesterday") {
        dayShift = -1;
    } else if (text == "tomorrow") {
        dayShift = 1;
    }
    if (dayShift) {
        const auto offset = context.zone(nowSeconds.time_since_epoch().count());
        if (!offset) {
            return std::nullopt;
        }
        const sys_days today = floor<days>(nowSeconds + seconds{*offset});
        return instantOfLocal(today + days{*dayShift}, context.zone);
    }
    if (const auto written = readWritten(text)) {
        if (written->offset) {
            return Instant{written->wall - *written->offset} + written->fraction;
        }
        const auto at = instantOfLocal(written->wall, context.zone);
        if (!at) {
            return std::nullopt;
        }
        return Instant{*at} + written->fraction;
    }
    if (const auto relative = readRelative(text)) {
        return context.now + seconds{*relative};
    }
    return std::nullopt;
}

}  // namespace history
