#include "history/records/rfc3339.hpp"

#include <cstddef>
#include <cstdio>

#include "history/records/text_reader.hpp"

namespace history {

std::optional<std::chrono::sys_days> readDate(TextReader& in) {
    using namespace std::chrono;
    const auto y = in.digits(4);
    if (!y || !in.literal('-')) {
        return std::nullopt;
    }
    const auto mo = in.digits(2);
    if (!mo || !in.literal('-')) {
        return std::nullopt;
    }
    const auto d = in.digits(2);
    if (!d) {
        return std::nullopt;
    }
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days{date};
}

std::optional<std::chrono::microseconds> readFraction(TextReader& in) {
    using std::chrono::microseconds;
    microseconds fraction{0};
    if (!in.literal('.')) {
        return fraction;
    }
    long long scale = 100000;
    int count = 0;
    while (TextReader::isDigit(in.peek())) {
        fraction += microseconds{*in.digits(1) * scale};
        scale /= 10;
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    return fraction;
}

std::optional<std::chrono::seconds> readOffset(TextReader& in, bool strict) {
    using namespace std::chrono;
    if (in.literal('Z') || (!strict && in.literal('z'))) {
        return seconds{0};
    }
    const bool west = in.peek() == '-';
    if (!in.literal('+') && !in.literal('-')) {
        return std::nullopt;
    }
    const auto h = in.digits(2);
    if (!h || !in.literal(':')) {
        return std::nullopt;
    }
    const auto m = in.digits(2);
    if (!m || *h > 23 || *m > 59) {
        return std::nullopt;
    }
    const seconds offset = hours{*h} + minutes{*m};
    return west ? -offset : offset;
}

namespace {

using namespace std::chrono;

// The date and time of day up to the zone, as if it were UTC; "T" only when
// `strict`.
std::optional<sys_seconds> readDateTime(TextReader& in, bool strict) {
    const auto date = readDate(in);
    if (!date) {
        return std::nullopt;
    }
    const auto separator = in.next();
    if (separator != 'T' && (strict || (separator != 't' && separator != ' '))) {
        return std::nullopt;
    }
    const auto h = in.digits(2);
    if (!h || !in.literal(':')) {
        return std::nullopt;
    }
    const auto mi = in.digits(2);
    if (!mi || !in.literal(':')) {
        return std::nullopt;
    }
    const auto s = in.digits(2);
    if (!s) {
        return std::nullopt;
    }
    // Second 60 is a leap second: it reads as the first second of the next
    // minute, which is where the clock puts it.
    if (*h > 23 || *mi > 59 || *s > 60) {
        return std::nullopt;
    }
    return *date + hours{*h} + minutes{*mi} + seconds{*s};
}

}  // namespace

std::optional<Instant> parseRfc3339(std::string_view text) {
    TextReader in(text);
    const auto local = readDateTime(in, false);
    if (!local) {
        return std::nullopt;
    }
    const auto fraction = readFraction(in);
    if (!fraction) {
        return std::nullopt;
    }
    const auto offset = readOffset(in, false);
    if (!offset || !in.done()) {
        return std::nullopt;
    }
    return Instant{*local - *offset} + *fraction;
}

std::optional<sys_seconds> parseRecordStamp(std::string_view text) {
    TextReader in(text);
    const auto local = readDateTime(in, true);
    if (!local) {
        return std::nullopt;
    }
    const auto offset = readOffset(in, true);
    if (!offset || !in.done()) {
        return std::nullopt;
    }
    return *local - *offset;
}

std::string formatUtc(sys_seconds time) {
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    const int y = static_cast<int>(date.year());
    char text[48];
    int n = 0;
    if (y < 0) {
        n = std::snprintf(text, sizeof text, "-%04d", -y);
    } else if (y > 9999) {
        n = std::snprintf(text, sizeof text, "+%d", y);
    } else {
        n = std::snprintf(text, sizeof text, "%04d", y);
    }
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                       "-%02u-%02uT%02d:%02d:%02dZ", static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                       static_cast<int>(clock.minutes().count()),
                       static_cast<int>(clock.seconds().count()));
    return {text, static_cast<std::size_t>(n)};
}

}  // namespace history
