#include "logging/backup_pass.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <set>

#include "logging/backup_name.hpp"
#include "platform/gzip_writer.hpp"

namespace logging {

using namespace std::chrono;

std::string LogFileLayout::pathOf(std::string_view name) const {
    std::string path;
    const std::size_t slash = filePath.rfind('/');
    if (slash != std::string::npos) {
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
    const std::string_view directory =
        bare ? std::string_view(".") : filePath.substr(0, slash == 0 ? 1 : slash);
    layout.directory = directory;
    const std::string_view name = bare ? filePath : filePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    layout.base = name.substr(0, dot);
    if (dot != std::string_view::npos) {
        layout.extension = name.substr(dot);
    }
    return layout;
}

namespace {

struct Backup {
    std::string name;
    sys_time<milliseconds> time;
};

std::string_view withoutGz(std::string_view name) {
    if (name.ends_with(".gz")) {
        name.remove_suffix(3);
    }
    return name;
}

}  // namespace

BackupPlan planBackupPass(const std::vector<platform::DirectoryEntry>& listing,
                          const LogFileLayout& layout, const BackupRules& rules,
                          system_clock::time_point now) {
    std::vector<Backup> backups;
    for (const auto& entry : listing) {
        if (entry.isDirectory) {
            continue;
        }
        if (auto info = backupTime(entry.name, layout.base, layout.extension)) {
            backups.push_back(Backup{entry.name, floor<milliseconds>(info->time)});
        }
    }
    // Newest first by the time in the name. A name stamped after the current
    // time was made while the clock was ahead (a device without a real-time
    // clock, a date set back): every rotation since then is newer than it, so
    // such names rank below all others. Otherwise a clock that went back would
    // make the count rule delete the backup a rotation has just made.
    const auto future = time_point_cast<milliseconds>(now);
    std::ranges::stable_sort(backups, [&](const Backup& a, const Backup& b) {
        const bool aAhead = a.time > future;
        const bool bAhead = b.time > future;
        return aAhead != bAhead ? bAhead : a.time > b.time;
    });

    BackupPlan plan;
    std::vector<const Backup*> staying;
    if (rules.backupsKept > 0) {
        std::set<std::string_view> names;
        for (const auto& backup : backups) {
            names.insert(withoutGz(backup.name));
            if (names.size() > static_cast<std::size_t>(rules.backupsKept)) {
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
            if (backup->time < cutOff) {
                plan.remove.push_back(backup->name);
                return true;
            }
            return false;
        });
    }

    if (rules.compress) {
        for (const Backup* backup : staying) {
            if (!backup->name.ends_with(".gz")) {
                plan.compress.push_back(backup->name);
            }
        }
    }
    return plan;
}

namespace {

// fsync of a directory makes the names in it durable, here the new ".gz".
bool syncDirectory(platform::FileSystem& fs, const std::string& directory) {
    auto dir = fs.open(directory, O_RDONLY | O_DIRECTORY);
    return dir && fs.sync(dir->get()) && fs.close(*dir);
}

}  // namespace

bool compressBackup(platform::FileSystem& fs, const std::string& source,
                    const std::string& directory) {
    auto in = fs.open(source, O_RDONLY);
    if (!in) {
        return false;
    }
    auto status = fs.status(source);
    if (!status) {
        return false;
    }
    const mode_t mode = status->mode & 07777;
    const std::string target = source + ".gz";

    // Made first with the source's bits, owner and group, so the compressed
    // copy is never readable by anyone the source was hidden from.
    auto made = fs.open(target, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!made || !fs.close(*made) || !fs.changeOwner(target, status->owner, status->group)) {
        return false;
    }
    auto out = fs.open(target, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!out) {
        return false;
    }
    // A power cut between deleting the source and the data reaching the disk
    // would otherwise leave a truncated .gz as the only copy: sync the data,
    // then the directory entry, before the source goes.
    const bool done = platform::writeGzipMember(fs, in->get(), out->get()) && fs.sync(out->get()) &&
                      fs.close(*out) && syncDirectory(fs, directory) && fs.close(*in) &&
                      fs.remove(source);
    if (!done) {
        static_cast<void>(fs.remove(target));
    }
    return done;
}

void runBackupPass(platform::FileSystem& fs, const LogFileLayout& layout, const BackupRules& rules,
                   system_clock::time_point now) {
    auto listing = fs.listDirectory(layout.directory);
    if (!listing) {
        return;
    }
    const BackupPlan plan = planBackupPass(*listing, layout, rules, now);
    for (const auto& name : plan.remove) {
        static_cast<void>(fs.remove(layout.pathOf(name)));
    }
    for (const auto& name : plan.compress) {
        compressBackup(fs, layout.pathOf(name), layout.directory);
    }
}

}  // namespace logging
