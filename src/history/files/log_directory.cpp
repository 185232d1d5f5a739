#include "history/files/log_directory.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>

#include "history/files/entry_kind.hpp"
#include "history/files/gzip_reader.hpp"
#include "history/files/log_stamp.hpp"
#include "history/files/message_list.hpp"
#include "logging/backup_name.hpp"
#include "logging/settings.hpp"
#include "platform/path.hpp"
#include "platform/unique_fd.hpp"

namespace history {
namespace {

const logging::LogFileLayout& installedLayout() {
    static const logging::LogFileLayout layout =
        logging::layoutOf(logging::installedLogFileSettings.filePath);
    return layout;
}

// Hands at most `limit` bytes on in all; `over` says whether more came.
class Limited {
public:
    Limited(const std::function<void(std::string_view)>& sink, std::uint64_t limit)
        : sink_(sink), limit_(limit) {}

    // False once the limit is passed.
    bool operator()(std::string_view bytes) {
        const std::uint64_t room = limit_ - given_;
        if (bytes.size() > room) {
            over_ = true;
            bytes = bytes.substr(0, room);
        }
        given_ += bytes.size();
        if (!bytes.empty()) {
            sink_(bytes);
        }
        return !over_;
    }

    [[nodiscard]] bool over() const { return over_; }
    [[nodiscard]] std::uint64_t given() const { return given_; }

private:
    const std::function<void(std::string_view)>& sink_;
    std::uint64_t limit_;
    std::uint64_t given_ = 0;
    bool over_ = false;
};

}  // namespace

std::uint64_t maxSourceBytes() {
    const auto sizeLimit =
        static_cast<std::uint64_t>(logging::installedLogFileSettings.sizeLimitMegabytes) * 1048576;
    return sizeLimit * 2;
}

std::string defaultLogDirectory() {
    return installedLayout().directory;
}

const std::string& logFileName() {
    static const std::string name = installedLayout().base + installedLayout().extension;
    return name;
}

platform::Result<LogDirectory> listLogDirectory(platform::FileSystem& fs, int fd,
                                                const std::string& directory) {
    auto listing = fs.listEntries(fd);
    if (!listing) {
        return platform::unexpected(platform::systemError("open", directory, listing.error()));
    }
    const auto& layout = installedLayout();
    const std::string& logName = logFileName();

    struct Backup {
        std::string name;
        std::chrono::system_clock::time_point time;
        bool compressed;
    };
    std::vector<Backup> backups;
    std::set<std::string> plainNames;
    std::map<std::string, mode_t> skipped;  // by name, for notes in a stable order
    bool hasLog = false;
    for (auto& entry : *listing) {
        const bool isLog = entry.name == logName;
        std::optional<logging::BackupNameInfo> info;
        if (!isLog) {
            info = logging::backupTime(entry.name, layout.base, layout.extension);
            if (!info) {
                continue;  // not ours: the collector may keep other files beside the log
            }
        }
        if (!entry.isRegular) {
            // A FIFO would hold the reading up, a link could lead anywhere,
            // and the service moves both aside under a backup's name.
            skipped.emplace(std::move(entry.name), entry.mode);
        } else if (isLog) {
            hasLog = true;
        } else {
            if (!info->compressed) {
                plainNames.insert(entry.name);
            }
            backups.push_back(Backup{std::move(entry.name), info->time, info->compressed});
        }
    }
    std::ranges::sort(backups, [](const Backup& a, const Backup& b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });

    LogDirectory result;
    result.directory = directory;
    result.fd = fd;
    result.noLogNames = !hasLog && backups.empty() && skipped.empty();
    MessageList skippedNotes;
    for (const auto& [name, mode] : skipped) {
        skippedNotes.add(name + " skipped: " + std::string(entryKind(mode)) +
                         ", not a regular file");
    }
    MessageList twins;
    for (Backup& backup : backups) {
        if (backup.compressed &&
            plainNames.contains(backup.name.substr(0, backup.name.size() - 3))) {
            twins.add(backup.name + " skipped: the same backup is there uncompressed");
            continue;
        }
        result.sources.push_back(LogSource{std::move(backup.name), backup.compressed});
    }
    result.notes = std::move(skippedNotes).take("entries skipped: not regular files");
    for (std::string& note : std::move(twins).take("backups skipped: there uncompressed too")) {
        result.notes.push_back(std::move(note));
    }
    if (hasLog) {
        result.sources.push_back(LogSource{logName, false});
    }
    return result;
}

SourceRead readSource(platform::FileSystem& fs, const LogDirectory& directory,
                      const LogSource& source, const std::function<void(std::string_view)>& sink,
                      std::uint64_t limit) {
    const std::string path = platform::joinPath(directory.directory, source.name);
    // As the service opens its log: no link followed, a FIFO or device never
    // waited on, and only a regular file read.
    platform::FileStatus status;
    auto fd = fs.openRegularFileAt(directory.fd, source.name, O_RDONLY, 0, &status);
    if (!fd) {
        if (fd.error() == ELOOP || fd.error() == EISDIR || fd.error() == ENXIO) {
            // It was a regular file when the directory was listed.
            return SourceRead{false, std::nullopt,
                              source.name + " skipped: no longer a regular file when opened"};
        }
        return SourceRead{true, platform::systemError("open", path, fd.error())};
    }
    Limited limited(sink, limit);
    std::optional<GzipStream> gzip;
    if (source.compressed) {
        gzip.emplace([&limited](std::string_view bytes) { return limited(bytes); });
    }
    // Not cleared first: every byte handed on was read into it.
    std::array<char, 65536> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    // The file is read as it was when opened: once its size then is read,
    // no read is spent on finding its end. (A file system that shows no size
    // is read to the end.)
    const auto openedSize = static_cast<std::uint64_t>(std::max<std::int64_t>(status.size, 0));
    std::uint64_t got = 0;
    while (openedSize == 0 || got < openedSize) {
        auto n = fs.read(fd->get(), buffer.data(), buffer.size());
        if (!n) {
            // A file that could not be read whole is damaged as gzip too; its
            // read error says enough.
            return SourceRead{true, platform::systemError("read", path, n.error())};
        }
        if (*n == 0) {
            break;
        }
        got += *n;
        const std::string_view bytes(buffer.data(), *n);
        if (gzip ? !gzip->push(bytes) : !limited(bytes)) {
            break;
        }
    }
    SourceRead read;
    read.stamp = logStampOf(status, got);
    if (limited.over()) {
        read.cut = true;
        read.error = platform::Error{path + ": holds more than " + std::to_string(limit) +
                                     " bytes, more than the service ever writes to one file; "
                                     "not read past them"};
        return read;
    }
    if (gzip) {
        if (auto damage = gzip->finish()) {
            read.cut = true;
            read.error =
                platform::Error{path + ": damaged gzip data (" + *damage + "); read the " +
                                std::to_string(limited.given()) + " bytes before the damage"};
        }
    }
    return read;
}

}  // namespace history
