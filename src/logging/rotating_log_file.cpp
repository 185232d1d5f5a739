#include "logging/rotating_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "logging/backup_name.hpp"
#include "platform/monotonic_now.hpp"

namespace logging {

using platform::Error;
using platform::Result;
using platform::systemError;
using platform::withPrefix;

namespace {

constexpr std::int64_t bytesPerMegabyte = 1024 * 1024;
constexpr mode_t directoryMode = 0744;
constexpr mode_t newFileMode = 0644;
// A rotation looks this many milliseconds ahead for a free backup name.
constexpr int freeNameAttempts = 1000;

// An open that the log file itself refuses, for as long as it stays what it
// is: its permission bits, a security policy's label or an immutable
// attribute (EACCES, EPERM), not a regular file (ELOOP for a link, EISDIR, or
// ENXIO for a FIFO or device), or a file in use as a running program or swap
// space (ETXTBSY). Moving it aside is then the only way to go on recording.
// Every other error is the system's and says nothing about the file: out of
// descriptors or memory (EMFILE, ENFILE, ENOMEM), a failing disk (EIO), or a
// file system that is read-only for the moment (EROFS, where moving the file
// aside fails as well). It costs the record being written, and nothing moves.
bool fileRefuses(int errnum) {
    switch (errnum) {
        case EACCES:
        case EPERM:
        case ELOOP:
        case EISDIR:
        case ENXIO:
        case ETXTBSY:
            return true;
        default:
            return false;
    }
}

}  // namespace

RotatingLogFile::RotatingLogFile(const LogFileSettings& settings, WallClock clock,
                                 platform::FileSystem& fs)
    : layout_(layoutOf(settings.filePath)),
      sizeLimit_(std::int64_t{settings.sizeLimitMegabytes} * bytesPerMegabyte),
      rules_{settings.backupsKept, settings.ageLimitDays, settings.compressBackups},
      quietBeforeRotation_(std::chrono::seconds{settings.quietSecondsBeforeRotation}),
      clock_(clock),
      fs_(fs),
      worker_([this] { runBackupPass(fs_, layout_, rules_, clock_(), latestRotation_); }) {}

Result<> RotatingLogFile::write(std::string_view record) {
    const std::lock_guard guard(lock_);
    const auto length = static_cast<std::int64_t>(record.size());
    if (length > sizeLimit_) {
        return platform::unexpected(Error{"write length " + std::to_string(length) +
                                          " exceeds maximum file size " +
                                          std::to_string(sizeLimit_)});
    }
    if (!file_.valid()) {
        if (auto opened = openLogFile(length); !opened) {
            return opened;
        }
    }
    if (size_ + length > sizeLimit_) {
        waitForQuietBeforeRotation();
        if (auto rotated = rotate(); !rotated) {
            return rotated;
        }
    }
    auto written = writeDurably(record);
    lastRecordAt_ = platform::monotonicNow();
    return written;
}

// A shipper that tails the file (rsyslog's imfile with a start-of-record
// pattern) holds the last record it has read until the next record starts or a
// timeout of a few seconds runs out, and drops it when the file is renamed
// first. Records of one pass come milliseconds apart, so a rotation waits
// until the previous record is old enough to have been sent. Rotations come
// once per size limit: the wait costs a pass a few seconds now and then.
void RotatingLogFile::waitForQuietBeforeRotation() const {
    if (!lastRecordAt_ || quietBeforeRotation_ <= std::chrono::nanoseconds::zero()) {
        return;
    }
    const std::chrono::nanoseconds until = *lastRecordAt_ + quietBeforeRotation_;
    constexpr std::int64_t perSecond = 1'000'000'000;
    const timespec at{static_cast<time_t>(until.count() / perSecond),
                      static_cast<long>(until.count() % perSecond)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

Result<> RotatingLogFile::openLogFile(std::int64_t length) {
    worker_.request();
    const std::string& path = layout_.filePath;
    auto found = fs_.linkStatus(path);
    if (!found) {
        if (found.error() == ENOENT) {
            return moveAsideAndStartNewFile();
        }
        return platform::unexpected(
            withPrefix("error getting log file info: ", systemError("stat", path, found.error())));
    }
    if (!found->isRegular()) {
        // A link, a directory or a device at the log's name is never
        // followed, opened or deleted: it is moved aside, and a new log file
        // takes the name.
        return moveAsideAndStartNewFile();
    }
    // Reaching the limit exactly already rotates here, unlike during the run.
    if (found->size + length >= sizeLimit_) {
        return rotate();
    }
    platform::FileStatus opened{};
    auto fd = fs_.openRegularFile(path, O_WRONLY | O_APPEND, 0, &opened);
    if (fd) {
        file_ = std::move(*fd);
        size_ = opened.size;
        handOverIfStillWanted(opened);
        return {};
    }
    // Only a file that refuses this process is moved aside; a failure of the
    // system costs this record alone, and the next write tries again.
    if (fd.error() == ENOENT || fileRefuses(fd.error())) {
        auto started = moveAsideAndStartNewFile();
        if (started) {
            // The pass asked for above may have run already: like a
            // rotation's, the backup just made gets a pass that follows it.
            worker_.request();
        }
        return started;
    }
    return platform::unexpected(systemError("open", path, fd.error()));
}

// The owner of a file this process made failed to change: it was reported
// then, with the record it cost. The file, now opened again by name, is handed
// over at this opening or a later one; until then records go into it all the
// same, since a record kept matters more than who owns the file.
void RotatingLogFile::handOverIfStillWanted(const platform::FileStatus& opened) {
    if (!ownerWanted_) {
        return;
    }
    if (opened.owner == ownerWanted_->owner && opened.group == ownerWanted_->group) {
        ownerWanted_.reset();
        return;
    }
    if (fs_.changeOwner(file_.get(), ownerWanted_->owner, ownerWanted_->group)) {
        ownerWanted_.reset();
    }
}

Result<> RotatingLogFile::rotate() {
    if (file_.valid()) {
        if (auto closed = fs_.close(file_); !closed) {
            return platform::unexpected(systemError("close", layout_.filePath, closed.error()));
        }
    }
    if (auto started = moveAsideAndStartNewFile(); !started) {
        return started;
    }
    worker_.request();
    return {};
}

Result<> RotatingLogFile::moveAsideAndStartNewFile() {
    const std::string& path = layout_.filePath;
    if (auto made = fs_.makeDirectories(layout_.directory, directoryMode); !made) {
        return platform::unexpected(
            withPrefix("can't make directories for new logfile: ", made.error()));
    }
    auto old = fs_.linkStatus(path);
    if (!old && old.error() != ENOENT) {
        // The name may still hold the log: never create over it unseen.
        return platform::unexpected(
            withPrefix("error getting log file info: ", systemError("stat", path, old.error())));
    }
    // Only a regular file hands its bits and owner on; anything else at the
    // name (a link, a directory) is moved aside as it is, but it is no
    // backup, so no rotation is announced for it.
    const bool regular = old && old->isRegular();
    const mode_t mode = regular ? old->mode & 07777 : newFileMode;
    if (regular && old->size == 0) {
        // An empty file holds no record: moving it aside would only make a
        // backup that pushes a real one out. It is replaced instead; should
        // that fail, the open below reports why.
        static_cast<void>(fs_.remove(path));
        directoryChanged_ = true;
    } else if (old) {
        // Always UTC, whatever settings.localTimeInNames says (see there).
        auto now = clock_();
        // Two rotations within one millisecond, or a name left from earlier:
        // take the next free millisecond instead of replacing a backup. The
        // ".gz" twin counts, since compressing would overwrite it, and so
        // does a link, dangling or not.
        const auto taken = [this](const std::string& name) {
            auto there = fs_.linkStatus(name);
            return there || there.error() != ENOENT;
        };
        std::string backup = layout_.pathOf(makeBackupName(layout_.base, layout_.extension, now));
        bool free = !taken(backup) && !taken(backup + ".gz");
        for (int attempt = 1; attempt < freeNameAttempts && !free; ++attempt) {
            now += std::chrono::milliseconds{1};
            backup = layout_.pathOf(makeBackupName(layout_.base, layout_.extension, now));
            free = !taken(backup) && !taken(backup + ".gz");
        }
        if (!free) {
            // Every name ahead is taken (a clock stuck on one moment, or a
            // directory filled on purpose): renaming would replace a backup.
            // The record fails instead, and the full file stays where it is.
            return platform::unexpected(withPrefix(
                "can't rename log file: ", systemError("rename", path + " " + backup, EEXIST)));
        }
        // Named before the rename, so that a pass that lists the directory
        // after it and then reads this is sure to learn of the new backup.
        const std::int64_t previous =
            regular ? latestRotation_.exchange(rotationStampOf(now)) : noRotation;
        if (auto renamed = fs_.rename(path, backup); !renamed) {
            if (regular) {
                latestRotation_.store(previous);
            }
            return platform::unexpected(
                withPrefix("can't rename log file: ",
                           systemError("rename", path + " " + backup, renamed.error())));
        }
        directoryChanged_ = true;
    }
    // In append mode like an existing log: after a torn record is cut away
    // the next one lands at the new end, not at the old offset past a hole.
    auto opened = fs_.openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, mode);
    if (!opened) {
        return platform::unexpected(
            withPrefix("can't open new logfile: ", systemError("open", path, opened.error())));
    }
    directoryChanged_ = true;
    if (regular) {
        ownerWanted_ = Owner{old->owner, old->group};
        if (auto owned = fs_.changeOwner(opened->get(), old->owner, old->group); !owned) {
            // The file stays, empty, and is opened by the next write, which
            // tries to hand it over again.
            return platform::unexpected(systemError("chown", path, owned.error()));
        }
        ownerWanted_.reset();
    }
    file_ = std::move(*opened);
    size_ = 0;
    endsMidLine_ = false;
    return {};
}

Result<> RotatingLogFile::writeDurably(std::string_view record) {
    std::string afterBreak;
    std::string_view bytes = record;
    if (endsMidLine_) {
        // The file ends in part of a record that could not be cut away: this
        // one starts on a line of its own, so that readers still find it.
        afterBreak.reserve(record.size() + 1);
        afterBreak += '\n';
        afterBreak += record;
        bytes = afterBreak;
    }
    std::size_t written = 0;
    auto put = fs_.writeAll(file_.get(), bytes.data(), bytes.size(), &written);
    if (!put) {
        if (written > 0) {
            cutTornRecord(bytes.substr(0, written));
        }
        return platform::unexpected(systemError("write", layout_.filePath, put.error()));
    }
    size_ += static_cast<std::int64_t>(bytes.size());
    endsMidLine_ = false;
    // A device-health log is read most after a power cut or a crash: a
    // record counts as written once it is on the disk. At a few records an
    // hour this costs nothing worth keeping it in the page cache for.
    if (auto synced = fs_.syncData(file_.get()); !synced) {
        return platform::unexpected(systemError("sync", layout_.filePath, synced.error()));
    }
    // After a rotation the new names (backup and log file) are durable only
    // once the directory is; this comes after the record, so that a failing
    // directory costs a report, not the record.
    if (directoryChanged_) {
        if (auto synced = fs_.syncDirectory(layout_.directory); !synced) {
            return platform::unexpected(systemError("sync", layout_.directory, synced.error()));
        }
        directoryChanged_ = false;
    }
    return {};
}

// Every reader splits the file into records at the lines that start one: the
// next record appended to a torn one would join it, and both would read as one
// corrupted record. The file is cut back to where the torn bytes began, taken
// from its length now rather than from the running size, so that a file
// emptied behind the writer's back is never extended with a hole.
void RotatingLogFile::cutTornRecord(std::string_view torn) {
    const auto tornSize = static_cast<std::int64_t>(torn.size());
    if (auto status = fs_.statusOf(file_.get()); status && status->size >= tornSize) {
        if (fs_.truncate(file_.get(), status->size - tornSize)) {
            // Durable where the disk allows; if not, the cut still stands in
            // the file as every reader sees it.
            static_cast<void>(fs_.syncData(file_.get()));
            return;
        }
    }
    size_ += tornSize;
    endsMidLine_ = torn.back() != '\n';
}

}  // namespace logging
