/*
 * Converts date-time text to instants and back. The read functions share one TextReader and each
 * continues where the last stopped, so their call order is the order of the text: date, time of
 * day, optional fraction, offset. A part that doesn't fit gives nullopt, which the callers pass
 * straight up. Both parsers first read the clock time as if it were UTC, then subtract the offset.
 * Writing goes the other way, splitting an instant into a calendar day and the seconds within it.
 */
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
    // Checks the day against its month and year: 2024-02-29 passes, 2023-02-29 doesn't. It must
    // come before the conversion below, which would not reject such a day.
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
    // Microseconds the next digit is worth, starting at tenths of a second: ".25" gives 200000 +
    // 50000. After six digits the division reaches 0, so further digits are consumed but add
    // nothing.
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
    // Looked at before the sign is consumed by the next test.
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
    // The sign covers hours and minutes together: "-05:30" is -19800 seconds.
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
    // Plain addition carries over, so 23:59:60 becomes 00:00:00 of the next day.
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
    // East is positive, hence the subtraction: 14:00:00+01:00 is 13:00:00 UTC.
    return Instant{*local - *offset} + *fraction;
}

std::optional<sys_seconds> parseRecordStamp(std::string_view text) {
    TextReader in(text);
    const auto local = readDateTime(in, true);
    if (!local) {
        return std::nullopt;
    }
    // No fraction is read before this, so a stamp with "." fails here.
    const auto offset = readOffset(in, true);
    if (!offset || !in.done()) {
        return std::nullopt;
    }
    return *local - *offset;
}

namespace {

// `value` in `width` digits, at `out`.
void putDigits(unsigned value, int width, char* out) {
    // Filled from the last digit back, which leaves leading zeros: 7 in width 2 is "07".
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

void appendUtc(sys_seconds time, std::string& out) {
    // Rounds down, also before 1970, so the time of day below is never negative and its cast to
    // unsigned holds.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const auto clock = time - day;
    const int y = static_cast<int>(date.year());
    if (y < 0 || y > 9999) {
        // Years past four digits are the rare ends of the range.
        char year[16];
        const int n = std::snprintf(year, sizeof year, y < 0 ? "-%04d" : "+%d", y < 0 ? -y : y);
        out.append(year, static_cast<std::size_t>(n));
    } else {
        char year[4];
        putDigits(static_cast<unsigned>(y), 4, year);
        out.append(year, sizeof year);
    }
    const auto second = static_cast<unsigned>(clock.count());
    // The numbers added to `rest` below are the positions of MM, DD, hh, mm and ss here.
    char rest[] = "-MM-DDThh:mm:ssZ";
    putDigits(static_cast<unsigned>(date.month()), 2, rest + 1);
    putDigits(static_cast<unsigned>(date.day()), 2, rest + 4);
    // For 49530 seconds: 13 hours, 825 % 60 = 45 minutes, 30 seconds.
    putDigits(second / 3600, 2, rest + 7);
    putDigits(second / 60 % 60, 2, rest + 10);
    putDigits(second % 60, 2, rest + 13);
    // One less than the array's size, to leave out the closing null.
    out.append(rest, sizeof rest - 1);
}

std::string formatUtc(sys_seconds time) {
    std::string text;
    appendUtc(time, text);
    return text;
}

}  // namespace history
