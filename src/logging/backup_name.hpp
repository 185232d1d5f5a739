#pragma once
// Names of log file backups: "<base>-<stamp><extension>", optionally with
// ".gz" after it, where the stamp is a UTC time written as
// "YYYY-MM-DDTHH-MM-SS.mmm" (23 characters, every field zero-padded,
// milliseconds truncated). Recognising a made name gives back its time cut to
// whole milliseconds, for every time a system_clock can hold (years 1677 to
// 2262) after its first, partial millisecond; stamps of times outside that
// range are not recognised.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

// The log file's path taken apart: the directory that holds the backups, and
// the base and extension of the file name ("log" and ".log" for "log.log";
// the extension runs from the last full stop of the name on) that every
// backup name is made of.
struct LogFileLayout {
    std::string filePath;
    std::string directory;  // "." for a bare file name
    std::string base;
    std::string extension;

    // The path of `name` beside the log file.
    [[nodiscard]] std::string pathOf(std::string_view name) const;
};

LogFileLayout layoutOf(std::string_view filePath);

inline constexpr std::size_t backupStampLength = 23;

// "<base>-<stamp><extension>" for `time`, taken as UTC.
std::string makeBackupName(std::string_view base, std::string_view extension,
                           std::chrono::system_clock::time_point time);

struct BackupNameInfo {
    std::chrono::system_clock::time_point time;  // whole milliseconds, UTC
    bool compressed = false;                     // the name ends in ".gz"
};

// Reads `name` strictly as a backup name of `base` and `extension`: the exact
// layout, digits only where digits go, and a real calendar time (no February
// 30, no hour 24, no month 13, no second 60). Anything else gives nothing.
std::optional<BackupNameInfo> backupTime(std::string_view name, std::string_view base,
                                         std::string_view extension);

}  // namespace logging
