/*
 * Reads a whole log directory into memory, oldest backup first and the current log last. One pass
 * over the listing sorts the names into the log, its backups and the rest, which is ignored; only
 * then are files read, since the order and the choice between plain and compressed copies need the
 * complete list. Once the listing is accepted, a failing file no longer fails the call: it adds an
 * error, and its source is marked as cut.
 */
#include "history/log_directory.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "history/gzip_reader.hpp"
#include "logging/backup_name.hpp"
#include "logging/settings.hpp"

namespace history {
namespace {

// Worked out at the first call and kept for the life of the process, so the reference stays valid
// for callers.
const logging::LogFileLayout& installedLayout() {
    static const logging::LogFileLayout layout =
        logging::layoutOf(logging::installedLogFileSettings.filePath);
    return layout;
}

// A directory that ends in a slash gets no second one: "/" and "a" give "/a", while "/x" and "a"
// give "/x/a".
std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.ends_with('/')) {
        return directory + name;
    }
    return directory + "/" + name;
}

// Appends the file to `out`: all of it, or what came before the error.
platform::Result<> readInto(platform::FileSystem& fs, const std::string& path, std::string& out) {
    auto fd = fs.open(path, O_RDONLY);
    if (!fd) {
        return platform::unexpected(platform::systemError("open", path, fd.error()));
    }
    char buffer[65536];
    for (;;) {
        auto n = fs.read(fd->get(), buffer, sizeof buffer);
        if (!n) {
            return platform::unexpected(platform::systemError("read", path, n.error()));
        }
        // A read of zero bytes is the end of the file, and the only way out of the loop without an
        // error.
        if (*n == 0) {
            return {};
        }
        out.append(buffer, *n);
    }
}

}  // namespace

std::string defaultLogDirectory() {
    return installedLayout().directory;
}

platform::Result<LogDirectory> readLogDirectory(platform::FileSystem& fs,
                                                const std::string& directory) {
    auto listing = fs.listDirectory(directory);
    if (!listing) {
        return platform::unexpected(platform::systemError("open", directory, listing.error()));
    }
    const auto& layout = installedLayout();
    const std::string logName = layout.base + layout.extension;

    struct Backup {
        std::string name;
        std::chrono::system_clock::time_point time;
        bool compressed;
    };
    std::vector<Backup> backups;
    // Has to be complete before the first backup is read: the listing may name a compressed file
    // ahead of its plain twin.
    std::set<std::string> plainNames;
    bool hasLog = false;
    for (const auto& entry : *listing) {
        if (entry.name == logName) {
            hasLog = true;
        } else if (auto info = logging::backupTime(entry.name, layout.base, layout.extension)) {
            backups.push_back(Backup{entry.name, info->time, info->compressed});
            if (!info->compressed) {
                plainNames.insert(entry.name);
            }
        }
    }
    if (!hasLog && backups.empty()) {
        return platform::unexpected(
            platform::Error{"no " + logName + " and no backup of it in " + directory});
    }
    // Names break ties, so backups of the same time come in the same order whatever order the
    // listing had.
    std::ranges::sort(backups, [](const Backup& a, const Backup& b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });

    LogDirectory result;
    // Adds one source per call, even when the file could not be opened: its bytes are then empty
    // and cut is set, so the gap stays visible to whoever reads the sources.
    const auto readSource = [&](const std::string& name, bool compressed) {
        const std::string path = joinPath(directory, name);
        LogSource source{name, {}, false};
        std::string bytes;
        if (auto read = readInto(fs, path, bytes); !read) {
            result.errors.push_back(read.error());
            source.cut = true;
        }
        if (!compressed) {
            // An empty compressed file that was read without error still goes to gunzip, which
            // decides whether that is damage. Only when an error left no bytes at all is there
            // nothing to unpack.
            source.bytes = std::move(bytes);
        } else if (!bytes.empty() || !source.cut) {
            Gunzipped unpacked = gunzip(bytes);
            // A file that could not be read whole is damaged as gzip too; its
            // read error says enough.
            if (unpacked.damage && !source.cut) {
                result.errors.push_back(platform::Error{
                    path + ": damaged gzip data (" + *unpacked.damage + "); read the " +
                    std::to_string(unpacked.data.size()) + " bytes before the damage"});
                source.cut = true;
            }
            source.bytes = std::move(unpacked.data);
        }
        result.sources.push_back(std::move(source));
    };
    for (const Backup& backup : backups) {
        // Dropping the last three characters takes ".gz" off, which leaves the name the plain copy
        // would have.
        if (backup.compressed &&
            plainNames.contains(backup.name.substr(0, backup.name.size() - 3))) {
            result.notes.push_back(backup.name + " skipped: the same backup is there uncompressed");
            continue;
        }
        readSource(backup.name, backup.compressed);
    }
    if (hasLog) {
        readSource(logName, false);
    }
    return result;
}

}  // namespace history
