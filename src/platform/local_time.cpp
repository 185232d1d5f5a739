#include "platform/local_time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

constexpr std::int64_t secondsPerDay = 86400;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool isLeapYear(std::int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

std::int64_t dayOf(std::int64_t t) {
    return t >= 0 ? t / secondsPerDay : (t - secondsPerDay + 1) / secondsPerDay;
}

// Whether the year of an instant, `offset` seconds east of UTC, fits the C
// library's broken-down time.
bool yearFits(std::int64_t t, long offset) {
    std::int64_t year = 0;
    int m = 0;
    int d = 0;
    civilFromDays(dayOf(t + offset), year, m, d);
    return year - 1900 >= INT_MIN && year - 1900 <= INT_MAX;
}

// One half of a POSIX rule: when the period that starts with it begins, as
// Jn (1-365, February 29 never counted), n (0-365) or Mm.w.d, at `time`
// seconds local time of the period before it.
struct Change {
    enum class Kind { julian1, julian0, monthWeekDay } kind = Kind::julian0;
    int day = 0;
    int week = 0;
    int month = 0;
    std::int64_t time = 7200;
};

struct Rule {
    long standard = 0;  // seconds east of UTC
    long daylight = 0;
    bool hasDaylight = false;
    Change start;  // of daylight saving time, in standard time
    Change end;    // of daylight saving time, in daylight saving time
};

// The instant `change` falls on in `year`, for a period whose clock is
// `offset` east of UTC before it. As in the C library, the days count from
// 1970-01-01 for every year up to 1970, not from the year's own start.
std::int64_t changeInstant(const Change& change, std::int64_t year, long offset) {
    std::int64_t day = year > 1970 ? daysFromCivil(year, 1, 1) : 0;
    switch (change.kind) {
        case Change::Kind::julian1:
            day += change.day - 1 + (change.day >= 60 && isLeapYear(year) ? 1 : 0);
            break;
        case Change::Kind::julian0:
            day += change.day;
            break;
        case Change::Kind::monthWeekDay: {
            const std::int64_t first = daysFromCivil(year, change.month, 1);
            const int weekday =
                static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01: Thursday
            int d = (change.day - weekday + 7) % 7;
            static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const int length =
                monthDays[change.month - 1] + (change.month == 2 && isLeapYear(year) ? 1 : 0);
            for (int i = 1; i < change.week && d + 7 < length; ++i) {
                d += 7;
            }
            day += first - daysFromCivil(year, 1, 1) + d;
            break;
        }
    }
    return day * secondsPerDay + change.time - offset;
}

// The offset a rule gives at `t`, and the span around `t` within its UTC
// year over which it gives the same.
long ruleOffset(const Rule& rule, std::int64_t t, std::int64_t& from, std::int64_t& to) {
    // The year of the instant in UTC, as the C library takes it.
    std::int64_t year = 0;
    int m = 0;
    int d = 0;
    civilFromDays(dayOf(t), year, m, d);
    from = daysFromCivil(year, 1, 1) * secondsPerDay;
    to = daysFromCivil(year + 1, 1, 1) * secondsPerDay;
    if (!rule.hasDaylight) {
        return rule.standard;
    }
    const std::int64_t start = changeInstant(rule.start, year, rule.standard);
    const std::int64_t end = changeInstant(rule.end, year, rule.daylight);
    for (const std::int64_t change : {start, end}) {
        if (change <= t) {
            from = std::max(from, change);
        } else {
            to = std::min(to, change);
        }
    }
    const bool daylight = start > end ? (t < end || t >= start) : (t >= start && t < end);
    return daylight ? rule.daylight : rule.standard;
}

// Parsing a POSIX rule the C library's way, lenient where it is lenient.
class RuleParser {
public:
    explicit RuleParser(std::string_view text) : s_(text) {}

    // Three or more letters, or <three or more of letters, digits, + and ->.
    bool name() {
        std::size_t n = 0;
        while (n < s_.size() && isLetter(s_[n])) {
            ++n;
        }
        if (n >= 3) {
            s_.remove_prefix(n);
            return true;
        }
        if (s_.empty() || s_.front() != '<') {
            return false;
        }
        n = 1;
        while (n < s_.size() &&
               (isLetter(s_[n]) || isDigit(s_[n]) || s_[n] == '+' || s_[n] == '-')) {
            ++n;
        }
        if (n >= s_.size() || s_[n] != '>' || n < 4) {
            return false;
        }
        s_.remove_prefix(n + 1);
        return true;
    }

    // [+-]hh[:mm[:ss]], west of UTC unless signed '-', each part capped as
    // the C library caps it; seconds east of UTC out.
    bool offset(long& east) {
        if (s_.empty() || !(s_.front() == '+' || s_.front() == '-' || isDigit(s_.front()))) {
            return false;
        }
        const bool eastward = s_.front() == '-';
        if (s_.front() == '+' || s_.front() == '-') {
            s_.remove_prefix(1);
        }
        std::int64_t hh = 0;
        std::int64_t mm = 0;
        std::int64_t ss = 0;
        if (!clockParts(hh, mm, ss)) {
            return false;
        }
        const std::int64_t seconds = std::min<std::int64_t>(ss, 59) +
                                     std::min<std::int64_t>(mm, 59) * 60 +
                                     std::min<std::int64_t>(hh, 24) * 3600;
        east = static_cast<long>(eastward ? seconds : -seconds);
        return true;
    }

    // One date of change, optionally after a comma; with nothing left, the
    // United States' date for `which` (0 start, 1 end).
    bool change(Change& c, int which) {
        if (!s_.empty() && s_.front() == ',') {
            s_.remove_prefix(1);
        }
        c = Change{};
        if (!s_.empty() && (s_.front() == 'J' || isDigit(s_.front()))) {
            const bool one = s_.front() == 'J';
            if (one) {
                s_.remove_prefix(1);
                if (s_.empty() || !isDigit(s_.front())) {
                    return false;
                }
            }
            std::int64_t d = 0;
            if (!number(d) || d > 365 || (one && d == 0)) {
                return false;
            }
            c.kind = one ? Change::Kind::julian1 : Change::Kind::julian0;
            c.day = static_cast<int>(d);
        } else if (!s_.empty() && s_.front() == 'M') {
            s_.remove_prefix(1);
            std::int64_t m = 0;
            std::int64_t w = 0;
            std::int64_t d = 0;
            if (!number(m) || !skip('.') || !number(w) || !skip('.') || !number(d) || m < 1 ||
                m > 12 || w < 1 || w > 5 || d > 6) {
                return false;
            }
            c = {Change::Kind::monthWeekDay, static_cast<int>(d), static_cast<int>(w),
                 static_cast<int>(m)};
        } else if (s_.empty()) {
            c = which == 0 ? Change{Change::Kind::monthWeekDay, 0, 2, 3}
                           : Change{Change::Kind::monthWeekDay, 0, 1, 11};
        } else {
            return false;
        }
        if (!s_.empty() && s_.front() != '/' && s_.front() != ',') {
            return false;
        }
        c.time = 7200;
        if (!s_.empty() && s_.front() == '/') {
            s_.remove_prefix(1);
            if (s_.empty()) {
                return false;
            }
            const bool negative = s_.front() == '-';
            if (negative || s_.front() == '+') {
                s_.remove_prefix(1);
            }
            std::int64_t hh = 2;
            std::int64_t mm = 0;
            std::int64_t ss = 0;
            (void)clockParts(hh, mm, ss);
            c.time = (negative ? -1 : 1) * (hh * 3600 + mm * 60 + ss);
        }
        return true;
    }

    [[nodiscard]] bool done() const { return s_.empty(); }
    [[nodiscard]] bool bareComma() const { return s_ == ","; }

private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool number(std::int64_t& value) {
        std::size_t n = 0;
        value = 0;
        while (n < s_.size() && isDigit(s_[n])) {
            value = std::min<std::int64_t>(value * 10 + (s_[n] - '0'), 1'000'000);
            ++n;
        }
        s_.remove_prefix(n);
        return n > 0;
    }
    bool skip(char c) {
        if (s_.empty() || s_.front() != c) {
            return false;
        }
        s_.remove_prefix(1);
        return true;
    }
    // hh[:mm[:ss]]; the parts not written keep their values.
    bool clockParts(std::int64_t& hh, std::int64_t& mm, std::int64_t& ss) {
        if (!number(hh)) {
            return false;
        }
        if (s_.size() >= 2 && s_[0] == ':' && isDigit(s_[1])) {
            s_.remove_prefix(1);
            (void)number(mm);
            if (s_.size() >= 2 && s_[0] == ':' && isDigit(s_[1])) {
                s_.remove_prefix(1);
                (void)number(ss);
            }
        }
        return true;
    }

    std::string_view s_;
};

// What the C library makes of a rule: as much as parses, UTC where the
// standard time does not.
Rule parseRule(std::string_view text) {
    Rule rule;
    RuleParser p(text);
    if (!p.name() || !p.offset(rule.standard)) {
        return Rule{};
    }
    rule.daylight = rule.standard;
    if (p.done() || !p.name()) {
        return rule;
    }
    rule.hasDaylight = true;
    if (!p.offset(rule.daylight)) {
        rule.daylight = rule.standard + 3600;
    }
    if (p.done() || p.bareComma()) {
        rule.start = {Change::Kind::monthWeekDay, 0, 2, 3};
        rule.end = {Change::Kind::monthWeekDay, 0, 1, 11};
        return rule;
    }
    // A date that does not parse leaves that change at the start of the year.
    const Change none{Change::Kind::julian0, 0, 0, 0, 0};
    if (!p.change(rule.start, 0)) {
        rule.start = none;
        rule.end = none;
    } else if (!p.change(rule.end, 1)) {
        rule.end = none;
    }
    return rule;
}

struct LocalType {
    long offset;
    bool daylight;
};

struct Leap {
    std::int64_t at;
    std::int64_t correction;
};

// Instants this far out lie some 70 billion years away, well past any year a
// broken-down time holds (zone files start theirs at -2^59); refusing them,
// as times to convert and in a zone file, keeps every sum clear of overflow.
constexpr std::int64_t farthest = std::int64_t{1} << 61;

bool tooFar(std::int64_t t) {
    return t < -farthest || t > farthest;
}

// Larger than any compiled zone file (the largest are a few kilobytes).
constexpr std::size_t maxZoneFileSize = std::size_t{1} << 20;

class TimeZone {
public:
    static TimeZone fromEnvironment();
    static TimeZone fromFileBytes(std::string_view data);
    static TimeZone fromRule(std::string_view rule);
    LocalTime convert(std::int64_t t, bool& ok) const;

private:
    bool readFile(const std::string& path);
    bool parseFile(std::string_view data);
    // Nothing where the C library fails: a rule needs the instant's year in
    // UTC to fit a broken-down time (a file's closing rule then gives way to
    // its last transition). Also the span around `t` with the same offset.
    std::optional<long> offsetAt(std::int64_t t, std::int64_t& from, std::int64_t& to) const;

    std::vector<std::int64_t> transitions_;
    std::vector<std::uint8_t> typeOf_;
    std::vector<LocalType> types_;
    std::vector<Leap> leaps_;
    std::optional<Rule> rule_;  // a file's closing rule, or the zone itself
    bool file_ = false;
};

std::int64_t bigEndian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    if (bytes == 4) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }
    return static_cast<std::int64_t>(v);
}

bool TimeZone::readFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > maxZoneFileSize) {
            return false;
        }
    }
    return parseFile(data);
}

bool TimeZone::parseFile(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t at = 0;
    const auto header = [&](std::size_t& isutcnt, std::size_t& isstdcnt, std::size_t& leapcnt,
                            std::size_t& timecnt, std::size_t& typecnt, std::size_t& charcnt) {
        if (data.size() < at + 44 || data.compare(at, 4, "TZif") != 0) {
            return false;
        }
        const auto count = [&](std::size_t i) {
            return static_cast<std::size_t>(
                static_cast<std::uint32_t>(bigEndian(p + at + 20 + 4 * i, 4)));
        };
        isutcnt = count(0);
        isstdcnt = count(1);
        leapcnt = count(2);
        timecnt = count(3);
        typecnt = count(4);
        charcnt = count(5);
        // No count can exceed the file's bytes; bounding each keeps the sizes
        // computed from them far from overflowing a 32-bit size_t, so that a
        // damaged file is refused instead of read past its end.
        for (const std::size_t n : {isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt}) {
            if (n > data.size()) {
                return false;
            }
        }
        return typecnt > 0;
    };
    std::size_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
    if (!header(isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt)) {
        return false;
    }
    const char version = data[4];
    int timeBytes = 4;
    if (version != '\0') {
        // The 64-bit block follows the 32-bit one.
        at += 44 + timecnt * 5 + typecnt * 6 + charcnt + leapcnt * 8 + isstdcnt + isutcnt;
        if (!header(isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt)) {
            return false;
        }
        timeBytes = 8;
    }
    at += 44;
    const std::size_t size = timecnt * (static_cast<std::size_t>(timeBytes) + 1) + typecnt * 6 +
                             charcnt + leapcnt * (static_cast<std::size_t>(timeBytes) + 4) +
                             isstdcnt + isutcnt;
    if (data.size() < at + size) {
        return false;
    }
    for (std::size_t i = 0; i < timecnt; ++i) {
        transitions_.push_back(
            bigEndian(p + at + i * static_cast<std::size_t>(timeBytes), timeBytes));
        if (tooFar(transitions_.back())) {
            return false;
        }
    }
    at += timecnt * static_cast<std::size_t>(timeBytes);
    for (std::size_t i = 0; i < timecnt; ++i) {
        if (p[at + i] >= typecnt) {
            return false;
        }
        typeOf_.push_back(p[at + i]);
    }
    at += timecnt;
    for (std::size_t i = 0; i < typecnt; ++i) {
        types_.push_back({static_cast<long>(bigEndian(p + at + i * 6, 4)), p[at + i * 6 + 4] != 0});
    }
    at += typecnt * 6 + charcnt;
    for (std::size_t i = 0; i < leapcnt; ++i) {
        const unsigned char* l = p + at + i * (static_cast<std::size_t>(timeBytes) + 4);
        leaps_.push_back({bigEndian(l, timeBytes), bigEndian(l + timeBytes, 4)});
        if (tooFar(leaps_.back().at)) {
            return false;
        }
    }
    at += leapcnt * (static_cast<std::size_t>(timeBytes) + 4) + isstdcnt + isutcnt;
    if (version != '\0' && at < data.size() && data[at] == '\n') {
        const std::size_t end = data.find('\n', at + 1);
        if (end != std::string::npos && end > at + 1) {
            rule_ = parseRule(data.substr(at + 1, end - at - 1));
        }
    }
    file_ = true;
    return true;
}

TimeZone TimeZone::fromEnvironment() {
    TimeZone zone;
    const char* tz = std::getenv("TZ");
    std::string name;
    if (tz == nullptr) {
        name = "/etc/localtime";
    } else {
        name = *tz == '\0' ? "Universal" : (*tz == ':' ? tz + 1 : tz);
    }
    std::string path = name;
    if (name.empty()) {
        path = "Universal";
    }
    if (path.front() != '/') {
        const char* dir = std::getenv("TZDIR");
        path = joinPath(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo", path);
    }
    if (zone.readFile(path)) {
        return zone;
    }
    zone = TimeZone{};
    if (tz != nullptr && !name.empty()) {
        zone.rule_ = parseRule(name);
    }
    return zone;
}

TimeZone TimeZone::fromFileBytes(std::string_view data) {
    TimeZone zone;
    if (data.size() > maxZoneFileSize || !zone.parseFile(data)) {
        zone = TimeZone{};
    }
    return zone;
}

TimeZone TimeZone::fromRule(std::string_view rule) {
    TimeZone zone;
    zone.rule_ = parseRule(rule);
    return zone;
}

std::optional<long> TimeZone::offsetAt(std::int64_t t, std::int64_t& from, std::int64_t& to) const {
    from = INT64_MIN;
    to = INT64_MAX;
    if (!file_) {
        if (!rule_) {
            return 0;
        }
        if (!yearFits(t, 0)) {
            return std::nullopt;
        }
        return ruleOffset(*rule_, t, from, to);
    }
    if (transitions_.empty() || t < transitions_.front()) {
        // Before any transition: the first type that is not summer time.
        if (!transitions_.empty()) {
            to = transitions_.front();
        }
        const auto standard =
            std::ranges::find_if(types_, [](const LocalType& type) { return !type.daylight; });
        return standard != types_.end() ? standard->offset : types_.front().offset;
    }
    if (t >= transitions_.back() && rule_) {
        if (yearFits(t, 0)) {
            const long offset = ruleOffset(*rule_, t, from, to);
            from = std::max(from, transitions_.back());
            return offset;
        }
        from = t;
        to = t + 1;
    }
    const auto after = std::ranges::upper_bound(transitions_, t);
    if (to != t + 1) {
        from = *(after - 1);
        to = after == transitions_.end() ? INT64_MAX : *after;
    }
    return types_[typeOf_[static_cast<std::size_t>(after - transitions_.begin()) - 1]].offset;
}

// The span of the offset last looked up by this thread: records come in
// order, and nearly all of them fall in the span of the one before.
struct OffsetSpan {
    const void* zone = nullptr;
    std::int64_t from = 0;
    std::int64_t to = 0;
    long offset = 0;
};
thread_local OffsetSpan lastSpan;

LocalTime TimeZone::convert(std::int64_t t, bool& ok) const {
    if (tooFar(t)) {
        ok = false;
        return {};
    }
    long offset = 0;
    if (lastSpan.zone == this && t >= lastSpan.from && t < lastSpan.to) {
        offset = lastSpan.offset;
    } else {
        std::int64_t from = 0;
        std::int64_t to = 0;
        const std::optional<long> found = offsetAt(t, from, to);
        if (!found) {
            ok = false;
            return {};
        }
        offset = *found;
        // Leap seconds change the reading within a span: not kept then.
        lastSpan = {leaps_.empty() ? this : nullptr, from, to, offset};
    }
    std::int64_t correction = 0;
    int hit = 0;
    for (std::size_t i = leaps_.size(); i-- > 0;) {
        if (t < leaps_[i].at) {
            continue;
        }
        correction = leaps_[i].correction;
        if (t == leaps_[i].at && leaps_[i].correction > (i == 0 ? 0 : leaps_[i - 1].correction)) {
            hit = 1;
            while (i > 0 && leaps_[i].at == leaps_[i - 1].at + 1 &&
                   leaps_[i].correction == leaps_[i - 1].correction + 1) {
                ++hit;
                --i;
            }
        }
        break;
    }
    const std::int64_t local = t + offset - correction;
    std::int64_t days = local / secondsPerDay;
    std::int64_t rest = local % secondsPerDay;
    if (rest < 0) {
        rest += secondsPerDay;
        --days;
    }
    // The date of the last day converted by this thread, as records of one
    // day follow each other.
    thread_local std::int64_t lastDay = INT64_MIN;
    thread_local LocalTime lastDate{};
    LocalTime out{};
    if (days != lastDay) {
        civilFromDays(days, lastDate.year, lastDate.month, lastDate.day);
        lastDay = days;
    }
    out.year = lastDate.year;
    out.month = lastDate.month;
    out.day = lastDate.day;
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest % 3600 / 60);
    out.second = static_cast<int>(rest % 60) + hit;
    out.offset = offset;
    ok = out.year - 1900 >= INT_MIN && out.year - 1900 <= INT_MAX;
    return out;
}

// The zone in use: read at the first conversion, replaced by a reread. The
// replaced ones stay, since another thread may still be reading one.
std::mutex zoneLock;
std::atomic<const TimeZone*> currentZone{nullptr};
std::vector<std::unique_ptr<TimeZone>>& zones() {
    static std::vector<std::unique_ptr<TimeZone>> all;
    return all;
}

const TimeZone& zone() {
    if (const TimeZone* z = currentZone.load(std::memory_order_acquire)) {
        return *z;
    }
    const std::lock_guard guard(zoneLock);
    if (const TimeZone* z = currentZone.load(std::memory_order_acquire)) {
        return *z;
    }
    zones().push_back(std::make_unique<TimeZone>(TimeZone::fromEnvironment()));
    currentZone.store(zones().back().get(), std::memory_order_release);
    return *zones().back();
}

}  // namespace

std::optional<LocalTime> localTime(std::int64_t secondsSinceEpoch) {
    bool ok = false;
    const LocalTime local = zone().convert(secondsSinceEpoch, ok);
    if (!ok) {
        return std::nullopt;
    }
    return local;
}

namespace {

std::optional<LocalTime> convertOnce(const TimeZone& zone, std::int64_t t) {
    // The zone is gone after this call and another may take its address:
    // nothing of it may stay in this thread's memory of the last span.
    lastSpan.zone = nullptr;
    bool ok = false;
    const LocalTime local = zone.convert(t, ok);
    lastSpan.zone = nullptr;
    if (!ok) {
        return std::nullopt;
    }
    return local;
}

}  // namespace

std::optional<LocalTime> localTimeInZoneFile(std::string_view zoneFile,
                                             std::int64_t secondsSinceEpoch) {
    return convertOnce(TimeZone::fromFileBytes(zoneFile), secondsSinceEpoch);
}

std::optional<LocalTime> localTimeInRule(std::string_view rule, std::int64_t secondsSinceEpoch) {
    return convertOnce(TimeZone::fromRule(rule), secondsSinceEpoch);
}

void rereadLocalTimeZone() {
    const std::lock_guard guard(zoneLock);
    zones().push_back(std::make_unique<TimeZone>(TimeZone::fromEnvironment()));
    currentZone.store(zones().back().get(), std::memory_order_release);
}

}  // namespace platform
