#pragma once
// The background pass over the log directory: it deletes the backups that the
// count rule or the age rule rejects and gzip-compresses the rest. The
// decision is a pure function of a directory listing, the rules and the time;
// carrying it out touches only backups, never the log file, and every failure
// just cuts its own step short: the pass reports nothing to anyone.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace logging {

// The log file's path taken apart: the directory that holds the backups, and
// the base and extension of the file name ("log" and ".log" for "log.log";
// the extension runs from the last full stop of the name on).
struct LogFileLayout {
    std::string filePath;
    std::string directory;  // "." for a bare file name
    std::string base;
    std::string extension;

    // The path of `name` beside the log file.
    [[nodiscard]] std::string pathOf(std::string_view name) const;
};

LogFileLayout layoutOf(std::string_view filePath);

struct BackupRules {
    std::int32_t backupsKept = 0;   // newest backups that stay; 0 or less: no count rule
    std::int32_t ageLimitDays = 0;  // older backups go; 0 or less: no age rule
    bool compress = false;          // gzip the backups that stay
};

// Names, newest first, in the order the pass handles them: the count rule's
// removals, then the age rule's, then the backups to compress.
struct BackupPlan {
    std::vector<std::string> remove = {};
    std::vector<std::string> compress = {};
    bool operator==(const BackupPlan&) const = default;
};

// Decides a pass over `listing`. Only backups of `layout` count (see
// backupTime); a backup and its ".gz" twin of the same name count as one.
// A backup whose time is strictly earlier than `now` less the age limit in
// 24-hour days is removed.
BackupPlan planBackupPass(const std::vector<platform::DirectoryEntry>& listing,
                          const LogFileLayout& layout, const BackupRules& rules,
                          std::chrono::system_clock::time_point now);

// Compresses `source` into `source`.gz with the source's permission bits,
// owner and group, makes the copy durable (the file, then its directory),
// and only then deletes the source. On any failure after the target is filled
// the target is deleted and the source stays; returns whether it all worked.
bool compressBackup(platform::FileSystem& fs, const std::string& source,
                    const std::string& directory);

// Lists the directory, plans, deletes and compresses. Silent on failure.
void runBackupPass(platform::FileSystem& fs, const LogFileLayout& layout, const BackupRules& rules,
                   std::chrono::system_clock::time_point now);

}  // namespace logging
