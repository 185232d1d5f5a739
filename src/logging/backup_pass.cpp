#include "logging/backup_pass.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "logging/backup_name.hpp"
#include "platform/gzip_writer.hpp"

namespace logging {

using namespace std::chrono;

std::int64_t rotationStampOf(system_clock::time_point nameTime) {
    return floor<milliseconds>(nameTime).time_since_epoch().count();
}

namespace {

// A backup and its ".gz" twin carry the same time, and no other name of the
// layout does: the time stands for the name without ".gz".
struct Backup {
    std::string name;
    sys_time<milliseconds> time;
    bool compressed = false;
    bool justMade = false;
    std::size_t listed = 0;  // place in the listing: ties keep that order
};

// The time in a name of `layout`, cut to whole milliseconds.
std::optional<sys_time<milliseconds>> timeInName(std::string_view name,
                                                 const LogFileLayout& layout) {
    if (auto info = backupTime(name, layout.base, layout.extension)) {
        return floor<milliseconds>(info->time);
    }
    return std::nullopt;
}

// Newest first by the time in the name; see planBackupPass for the ranking.
void rank(std::vector<Backup>& backups, system_clock::time_point now) {
    const auto present = time_point_cast<milliseconds>(now);
    // A plain sort with the listing place as the last key: the order of a
    // stable sort, without its much larger code.
    std::ranges::sort(backups, [&](const Backup& a, const Backup& b) {
        if (a.justMade != b.justMade) {
            return a.justMade;
        }
        const bool aAhead = a.time > present;
        const bool bAhead = b.time > present;
        if (aAhead != bAhead) {
            return bAhead;
        }
        return a.time != b.time ? a.time > b.time : a.listed < b.listed;
    });
}

}  // namespace

BackupPlan planBackupPass(const std::vector<platform::DirectoryEntry>& listing,
                          const LogFileLayout& layout, const BackupRules& rules,
                          system_clock::time_point now, std::string_view justMade) {
    const auto justMadeTime = timeInName(justMade, layout);
    std::vector<Backup> backups;
    std::vector<Backup> empty;
    for (const auto& entry : listing) {
        if (!entry.isRegular) {
            continue;
        }
        if (auto info = backupTime(entry.name, layout.base, layout.extension)) {
            const auto time = floor<milliseconds>(info->time);
            Backup backup{entry.name, time, info->compressed, time == justMadeTime,
                          backups.size() + empty.size()};
            (entry.size == 0 ? empty : backups).push_back(std::move(backup));
        }
    }
    rank(empty, now);
    rank(backups, now);

    BackupPlan plan;
    for (const auto& backup : empty) {
        plan.remove.push_back(backup.name);
    }
    std::vector<const Backup*> staying;
    if (rules.backupsKept > 0) {
        // Ranked, a backup's twin (the same time) is next to it.
        std::size_t counted = 0;
        const Backup* previous = nullptr;
        for (const auto& backup : backups) {
            if (previous == nullptr || previous->time != backup.time) {
                ++counted;
            }
            previous = &backup;
            if (counted > static_cast<std::size_t>(rules.backupsKept) && !backup.justMade) {
                plan.remove.push_back(backup.name);
            } else {
                staying.push_back(&backup);
            }
        }
    } else {
        for (const auto& backup : backups) {
            staying.push_back(&backup);
        }
    }

    if (rules.ageLimitDays > 0) {
        // Whole milliseconds throughout: a stamp is earlier than now - limit
        // exactly when it is earlier than that instant rounded up to the next
        // millisecond, and no int32 of days overflows a count of milliseconds.
        const auto cutOff = ceil<milliseconds>(now) -
                            milliseconds{std::int64_t{rules.ageLimitDays} * 24 * 60 * 60 * 1000};
        std::erase_if(staying, [&](const Backup* backup) {
            if (backup->time < cutOff && !backup->justMade) {
                plan.remove.push_back(backup->name);
                return true;
            }
            return false;
        });
    }

    if (rules.compress) {
        for (const Backup* backup : staying) {
            if (!backup->compressed) {
                plan.compress.push_back(backup->name);
            }
        }
    }
    return plan;
}

namespace {

// Creates `target` afresh, never through a link: O_EXCL fails on any name
// that is taken, link or not. A regular file there is the twin an earlier
// compression left when it was cut short, and is replaced; anything else (a
// link, a directory) is left alone, and the backup stays uncompressed.
platform::SysResult<platform::UniqueFd> createTarget(platform::FileSystem& fs,
                                                     const std::string& target, mode_t mode) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    auto out = fs.open(target, flags, mode);
    if (out || out.error() != EEXIST) {
        return out;
    }
    if (auto there = fs.linkStatus(target); there) {
        if (!there->isRegular()) {
            return out;
        }
        if (auto removed = fs.remove(target); !removed) {
            return removed.failure();
        }
    }
    return fs.open(target, flags, mode);
}

}  // namespace

bool compressBackup(platform::FileSystem& fs, const std::string& source,
                    const std::string& directory) {
    // The bits, owner and size are those of the file opened, whatever is at
    // the name by now; a link or anything but a regular file is not opened.
    platform::FileStatus status{};
    auto in = fs.openRegularFile(source, O_RDONLY, 0, &status);
    if (!in) {
        return false;
    }
    const std::string target = source + ".gz";
    auto out = createTarget(fs, target, status.mode & 07777);
    if (!out) {
        return false;
    }
    // The owner and group go over before a byte does, so the compressed copy
    // is never readable by anyone the source was hidden from. A power cut
    // between deleting the source and the data reaching the disk would leave
    // a truncated .gz as the only copy: sync the data, then the directory
    // entry, before the source goes.
    const bool done = fs.changeOwner(out->get(), status.owner, status.group) &&
                      platform::writeGzipMember(fs, in->get(), out->get()) && fs.sync(out->get()) &&
                      fs.close(*out) && fs.syncDirectory(directory) && fs.close(*in) &&
                      fs.remove(source);
    if (!done) {
        static_cast<void>(fs.remove(target));
    }
    return done;
}

void runBackupPass(platform::FileSystem& fs, const LogFileLayout& layout, const BackupRules& rules,
                   system_clock::time_point now, LatestRotation& latest) {
    auto listing = fs.listDirectory(layout.directory);
    if (!listing) {
        return;
    }
    // Read after the listing: see LatestRotation.
    std::int64_t rotation = latest.load();
    std::string justMade;
    if (rotation != noRotation) {
        justMade = makeBackupName(layout.base, layout.extension,
                                  sys_time<milliseconds>{milliseconds{rotation}});
        const bool listed = std::ranges::any_of(*listing, [&](const platform::DirectoryEntry& e) {
            return timeInName(e.name, layout) == sys_time<milliseconds>{milliseconds{rotation}};
        });
        if (listed) {
            // This pass vouches for it; later ones go by its name again.
            latest.compare_exchange_strong(rotation, noRotation);
        }
    }
    const BackupPlan plan = planBackupPass(*listing, layout, rules, now, justMade);
    for (const auto& name : plan.remove) {
        static_cast<void>(fs.remove(layout.pathOf(name)));
    }
    for (const auto& name : plan.compress) {
        compressBackup(fs, layout.pathOf(name), layout.directory);
    }
}

}  // namespace logging
