/*
 * Builds the names of log backups and reads them back, and splits a log path into the parts those
 * names are made of. layoutOf gives the base and extension that makeBackupName and backupTime both
 * take; a name is recognised just with the pair it was made with. Writing and reading share one
 * fixed stamp layout, so a change to a position or separator in makeBackupName has to be made in
 * parseStamp as well. Nothing here touches the file system.
 */
#include "logging/backup_name.hpp"

#include <array>

namespace logging {

using namespace std::chrono;

namespace {

// Fills from the right, so 7 in width 3 becomes "007"; digits beyond the width are dropped. The
// value must not be negative, as its remainders would give characters below '0'.
void putDigits(char* out, long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// The unsigned decimal of exactly `width` digits at `at`, or -1.
int readDigits(std::string_view text, std::size_t at, int width) {
    int value = 0;
    for (int i = 0; i < width; ++i) {
        // There is no bounds check here: the caller must know that the whole field lies inside the
        // text.
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<system_clock::time_point> parseStamp(std::string_view stamp) {
    // The exact length comes first because the separator and digit reads below index without
    // checking.
    if (stamp.size() != backupStampLength) {
        return std::nullopt;
    }
    // Positions of the separators in "YYYY-MM-DDTHH-MM-SS.mmm".
    constexpr std::array<std::pair<std::size_t, char>, 6> separators{
        {{4, '-'}, {7, '-'}, {10, 'T'}, {13, '-'}, {16, '-'}, {19, '.'}}};
    for (const auto& [at, c] : separators) {
        if (stamp[at] != c) {
            return std::nullopt;
        }
    }
    const int y = readDigits(stamp, 0, 4);
    const int mo = readDigits(stamp, 5, 2);
    const int d = readDigits(stamp, 8, 2);
    const int h = readDigits(stamp, 11, 2);
    const int mi = readDigits(stamp, 14, 2);
    const int s = readDigits(stamp, 17, 2);
    const int ms = readDigits(stamp, 20, 3);
    // Has to come before the casts to unsigned, which would turn the -1 of a bad field into a
    // large number.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || ms < 0) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // ok() turns down month 0, day 0 and days the month lacks, such as February 29 in 2023.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const sys_time<milliseconds> time =
        sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
    // The clock counts nanoseconds in 64 bits: years 1677 to 2262. A stamp
    // outside that is no time this system could have written.
    if (time < ceil<milliseconds>(system_clock::time_point::min()) ||
        time > floor<milliseconds>(system_clock::time_point::max())) {
        return std::nullopt;
    }
    // The range check above makes this conversion to the clock's finer unit fit; it compares in
    // milliseconds so as not to overflow itself.
    return time_point_cast<system_clock::duration>(time);
}

}  // namespace

std::string LogFileLayout::pathOf(std::string_view name) const {
    std::string path;
    const std::size_t slash = filePath.rfind('/');
    if (slash != std::string::npos) {
        // Keeps the slash: beside "logs/app.log" the name "x" gives "logs/x". For a bare file name
        // the result is the name alone, without "./".
        path.assign(filePath, 0, slash + 1);
    }
    path += name;
    return path;
}

LogFileLayout layoutOf(std::string_view filePath) {
    LogFileLayout layout;
    layout.filePath = filePath;
    const std::size_t slash = filePath.rfind('/');
    const bool bare = slash == std::string_view::npos;
    // A file in the root, such as "/app.log", keeps its slash as the directory, which would
    // otherwise come out empty.
    const std::string_view directory =
        bare ? std::string_view(".") : filePath.substr(0, slash == 0 ? 1 : slash);
    layout.directory = directory;
    const std::string_view name = bare ? filePath : filePath.substr(slash + 1);
    // Searched in the name alone, so a full stop in a directory does not count. "app.tar.gz"
    // splits into "app.tar" and ".gz", ".log" into an empty base and ".log", and a name without
    // one is all base.
    const std::size_t dot = name.rfind('.');
    layout.base = name.substr(0, dot);
    if (dot != std::string_view::npos) {
        layout.extension = name.substr(dot);
    }
    return layout;
}

std::string makeBackupName(std::string_view base, std::string_view extension,
                           system_clock::time_point time) {
    // Floor and not a cast, which rounds towards zero: one nanosecond before 1970 becomes
    // 1969-12-31T23-59-59.999. With the day floored too, the time of day is never negative, as
    // putDigits needs.
    const auto ms = floor<milliseconds>(time);
    const auto dayStart = floor<days>(ms);
    const year_month_day date{dayStart};
    const hh_mm_ss clock{ms - dayStart};

    std::array<char, backupStampLength> stamp{};
    putDigits(&stamp[0], static_cast<int>(date.year()), 4);
    stamp[4] = '-';
    putDigits(&stamp[5], static_cast<unsigned>(date.month()), 2);
    stamp[7] = '-';
    putDigits(&stamp[8], static_cast<unsigned>(date.day()), 2);
    stamp[10] = 'T';
    putDigits(&stamp[11], clock.hours().count(), 2);
    stamp[13] = '-';
    putDigits(&stamp[14], clock.minutes().count(), 2);
    stamp[16] = '-';
    putDigits(&stamp[17], clock.seconds().count(), 2);
    stamp[19] = '.';
    putDigits(&stamp[20], clock.subseconds().count(), 3);

    std::string name;
    name.reserve(base.size() + 1 + stamp.size() + extension.size());
    name += base;
    name += '-';
    name.append(stamp.data(), stamp.size());
    name += extension;
    return name;
}

std::optional<BackupNameInfo> backupTime(std::string_view name, std::string_view base,
                                         std::string_view extension) {
    // The plain form first, so that an extension of ".gz" still works.
    for (const bool compressed : {false, true}) {
        std::string_view rest = name;
        if (compressed) {
            constexpr std::string_view gz = ".gz";
            if (!rest.ends_with(gz)) {
                // Without the suffix there is no compressed form to try, and the plain one has
                // already failed.
                break;
            }
            rest.remove_suffix(gz.size());
        }
        // The length is tested first: it puts rest[base.size()] in range and keeps base and
        // extension from overlapping. For "app" and ".log" it is 3 + 1 + 23 + 4 = 31, after any
        // ".gz" is cut off.
        if (rest.size() != base.size() + 1 + backupStampLength + extension.size() ||
            !rest.starts_with(base) || !rest.ends_with(extension) || rest[base.size()] != '-') {
            // A mismatch in the plain form still leaves the compressed one: with extension ".gz",
            // a name ending in ".gz.gz" is too long at first and fits in the second round.
            continue;
        }
        if (auto time = parseStamp(rest.substr(base.size() + 1, backupStampLength))) {
            return BackupNameInfo{*time, compressed};
        }
    }
    return std::nullopt;
}

}  // namespace logging
