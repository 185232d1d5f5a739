// Checks the backup-name recogniser against a second, independent reading of
// the layout, and the maker and the recogniser against each other:
// - a name is accepted exactly when it is "<base>-<stamp><extension>", with
//   ".gz" after it or not, and the stamp "YYYY-MM-DDTHH-MM-SS.mmm" is a real
//   UTC time that the clock can hold; the time read back is that time;
// - an accepted name is made again, byte for byte, from the time read back;
// - any instant the clock can hold gives a name that is accepted and reads
//   back as that instant cut to whole milliseconds.
//
// Input: byte 0 picks the base and extension, byte 1 how the name is framed
// (bit 0: the rest is the whole name; otherwise "<base>-" + rest +
// "<extension>", and bit 1 adds ".gz"), bytes 2 to 9 an instant in the clock's
// ticks, the rest the name or its middle.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "logging/backup_name.hpp"

namespace {

using namespace std::chrono;

struct Layout {
    std::string_view base;
    std::string_view extension;
};

const Layout layouts[] = {{"log", ".log"}, {"app.old", ""}, {"data", ".gz"}, {"", ".log"}};

// Days since 1970-01-01 of a proleptic Gregorian date, counted with plain
// integer arithmetic rather than the library's calendar types.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The stamp's time in milliseconds since the epoch when it is a real time of
// the exact layout; nothing otherwise.
std::optional<std::int64_t> independentStamp(std::string_view s) {
    if (s.size() != 23) {
        return std::nullopt;
    }
    const char* layout = "dddd-dd-ddTdd-dd-dd.ddd";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (layout[i] == 'd' ? !digit : s[i] != layout[i]) {
            return std::nullopt;
        }
    }
    const auto field = [&](std::size_t at, std::size_t width) {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    const int y = field(0, 4);
    const int mo = field(5, 2);
    const int d = field(8, 2);
    const int h = field(11, 2);
    const int mi = field(14, 2);
    const int sec = field(17, 2);
    const int ms = field(20, 3);
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) {
        return std::nullopt;
    }
    const int lastDay = monthDays[mo - 1] + (mo == 2 && leapYear(y) ? 1 : 0);
    if (d < 1 || d > lastDay) {
        return std::nullopt;
    }
    // The library's calendar must agree about which dates exist.
    if (!year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}
             .ok()) {
        std::abort();
    }
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const std::int64_t millis = ((days * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
    // What a system_clock (nanoseconds in 64 bits) can hold, in whole
    // milliseconds: its first, partial millisecond is not one of them.
    const std::int64_t first =
        ceil<milliseconds>(system_clock::time_point::min()).time_since_epoch().count();
    const std::int64_t last =
        floor<milliseconds>(system_clock::time_point::max()).time_since_epoch().count();
    if (millis < first || millis > last) {
        return std::nullopt;
    }
    return millis;
}

struct Reading {
    std::int64_t millis;
    bool compressed;
};

std::optional<Reading> independentReading(std::string_view name, const Layout& layout) {
    for (const bool compressed : {false, true}) {
        std::string_view rest = name;
        if (compressed) {
            if (!rest.ends_with(".gz")) {
                continue;
            }
            rest.remove_suffix(3);
        }
        if (rest.size() != layout.base.size() + 1 + 23 + layout.extension.size() ||
            rest.substr(0, layout.base.size()) != layout.base || rest[layout.base.size()] != '-' ||
            rest.substr(rest.size() - layout.extension.size()) != layout.extension) {
            continue;
        }
        if (auto millis = independentStamp(rest.substr(layout.base.size() + 1, 23))) {
            return Reading{*millis, compressed};
        }
    }
    return std::nullopt;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) {
        return 0;
    }
    const Layout& layout = layouts[data[0] % (sizeof layouts / sizeof layouts[0])];
    const std::uint8_t framing = data[1];
    std::int64_t ticks = 0;
    std::memcpy(&ticks, data + 2, sizeof ticks);
    const std::string_view rest(reinterpret_cast<const char*>(data + 10), size - 10);

    std::string name;
    if ((framing & 1) != 0) {
        name = rest;
    } else {
        name = std::string(layout.base) + "-" + std::string(rest) + std::string(layout.extension);
        if ((framing & 2) != 0) {
            name += ".gz";
        }
    }

    // Recognition against the independent reading.
    const auto info = logging::backupTime(name, layout.base, layout.extension);
    const auto expected = independentReading(name, layout);
    check(info.has_value() == expected.has_value());
    if (info) {
        check(info->time.time_since_epoch() == milliseconds{expected->millis});
        check(info->compressed == expected->compressed);
        std::string again = logging::makeBackupName(layout.base, layout.extension, info->time);
        if (info->compressed) {
            again += ".gz";
        }
        check(again == name);
    }

    // Making a name from any instant the clock can hold, and reading it back.
    const system_clock::time_point time{system_clock::duration{ticks}};
    if (time >= ceil<milliseconds>(system_clock::time_point::min())) {
        const std::string made = logging::makeBackupName(layout.base, layout.extension, time);
        const auto back = logging::backupTime(made, layout.base, layout.extension);
        check(back.has_value() && !back->compressed);
        check(back->time == floor<milliseconds>(time));
        const auto independent = independentReading(made, layout);
        check(independent.has_value() &&
              milliseconds{independent->millis} == floor<milliseconds>(time).time_since_epoch());
    }
    return 0;
}
