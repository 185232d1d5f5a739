#pragma once
// The background pass over the log directory: it deletes the backups that
// hold nothing and those that the count rule or the age rule rejects, and
// gzip-compresses the rest. The decision is a pure function of a directory
// listing, the rules, the time and the backup the latest rotation made;
// carrying it out touches only backups, never the log file, and every failure
// just cuts its own step short: the pass reports nothing to anyone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/backup_name.hpp"
#include "platform/file_system.hpp"

namespace logging {

struct BackupRules {
    std::int32_t backupsKept = 0;   // newest backups that stay; 0 or less: no count rule
    std::int32_t ageLimitDays = 0;  // older backups go; 0 or less: no age rule
    bool compress = false;          // gzip the backups that stay
};

// The time in the name of the backup the latest rotation made, in whole
// milliseconds since the epoch, or noRotation. The writer sets it before the
// rename that makes the backup (and puts the old value back if the rename
// fails); a pass reads it after listing the directory, so any backup it
// lists is known to it by then. A pass that finds that backup in its listing
// clears it: only the pass that follows a rotation takes it on trust.
using LatestRotation = std::atomic<std::int64_t>;
inline constexpr std::int64_t noRotation = INT64_MIN;
std::int64_t rotationStampOf(std::chrono::system_clock::time_point nameTime);

// Names in the order the pass handles them: the removals (the empty backups,
// then the count rule's, then the age rule's, each newest first), then the
// backups to compress, newest first.
struct BackupPlan {
    std::vector<std::string> remove = {};
    std::vector<std::string> compress = {};
    bool operator==(const BackupPlan&) const = default;
};

// Decides a pass over `listing`. Only regular files named as backups of
// `layout` count (see backupTime): a link or a directory with such a name is
// never removed, compressed or counted. A backup and its ".gz" twin of the
// same name count as one.
// - An empty backup (size 0) holds no record: it is removed and never
//   counts, so it can never push out a backup that holds records.
// - `justMade`, the name (without ".gz") of the backup the rotation behind
//   this pass made, if any, holds the newest records by construction, whatever
//   its name says: it ranks first and neither rule removes it.
// - The others rank newest first by the times in their names, except that a
//   name stamped after `now` ranks below every name that is not: it was made
//   while the clock was ahead, so every backup named since the clock came
//   back is newer. (This matters where no rotation vouches for the newest
//   backup: a pass at start after the process died between a rotation and
//   its pass, with the clock set back in between.)
// - A backup whose time is strictly earlier than `now` less the age limit in
//   24-hour days is removed.
BackupPlan planBackupPass(const std::vector<platform::DirectoryEntry>& listing,
                          const LogFileLayout& layout, const BackupRules& rules,
                          std::chrono::system_clock::time_point now,
                          std::string_view justMade = {});

// Compresses `source` into `source`.gz with the source's permission bits,
// owner and group, makes the copy durable (the file, then its directory),
// and only then deletes the source. Neither name is followed if it is a link:
// only a regular source is compressed, and the target is created anew (an
// incomplete regular twin is deleted first; a link or directory there stops
// the compression). Each file is opened once. On any failure after the
// target is made the target is deleted and the source stays; returns whether
// it all worked.
bool compressBackup(platform::FileSystem& fs, const std::string& source,
                    const std::string& directory);

// Lists the directory, learns the latest rotation's backup, plans, deletes
// and compresses. Silent on failure.
void runBackupPass(platform::FileSystem& fs, const LogFileLayout& layout, const BackupRules& rules,
                   std::chrono::system_clock::time_point now, LatestRotation& latest);

}  // namespace logging
