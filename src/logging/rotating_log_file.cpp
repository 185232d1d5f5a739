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
    auto status = fs_.status(layout_.filePath);
    if (!status) {
        if (status.error() == ENOENT) {
            return moveAsideAndStartNewFile();
        }
        return platform::unexpected(
            withPrefix("error getting log file info: ",
                       systemError("stat", layout_.filePath, status.error())));
    }
    // Reaching the limit exactly already rotates here, unlike during the run.
    if (status->size + length >= sizeLimit_) {
        return rotate();
    }
    if (auto opened = fs_.open(layout_.filePath, O_WRONLY | O_APPEND)) {
        file_ = std::move(*opened);
        size_ = status->size;
        return {};
    }
    // A file that cannot be appended to is moved aside as a backup.
    return moveAsideAndStartNewFile();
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
    mode_t mode = newFileMode;
    auto old = fs_.status(path);
    if (old && S_ISREG(old->mode) && old->size == 0) {
        // An empty file holds no record: moving it aside would only make a
        // backup that pushes a real one out. It is replaced instead; should
        // that fail, the open below reports why.
        mode = old->mode & 07777;
        static_cast<void>(fs_.remove(path));
        directoryChanged_ = true;
    } else if (old) {
        mode = old->mode & 07777;
        // Always UTC, whatever settings.localTimeInNames says (see there).
        auto now = clock_();
        // Two rotations within one millisecond, or a name left from earlier:
        // take the next free millisecond instead of replacing a backup. The
        // ".gz" twin counts, since compressing would overwrite it.
        std::string backup = layout_.pathOf(makeBackupName(layout_.base, layout_.extension, now));
        for (int attempt = 1;
             attempt < freeNameAttempts && (fs_.status(backup) || fs_.status(backup + ".gz"));
             ++attempt) {
            now += std::chrono::milliseconds{1};
            backup = layout_.pathOf(makeBackupName(layout_.base, layout_.extension, now));
        }
        // Named before the rename, so that a pass that lists the directory
        // after it and then reads this is sure to learn of the new backup.
        const std::int64_t previous = latestRotation_.exchange(rotationStampOf(now));
        if (auto renamed = fs_.rename(path, backup); !renamed) {
            latestRotation_.store(previous);
            return platform::unexpected(
                withPrefix("can't rename log file: ",
                           systemError("rename", path + " " + backup, renamed.error())));
        }
        directoryChanged_ = true;
    }
    auto opened = fs_.open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (!opened) {
        return platform::unexpected(
            withPrefix("can't open new logfile: ", systemError("open", path, opened.error())));
    }
    directoryChanged_ = true;
    if (old) {
        if (auto owned = fs_.changeOwner(opened->get(), old->owner, old->group); !owned) {
            // The file stays, empty, and is opened by the next write.
            return platform::unexpected(systemError("chown", path, owned.error()));
        }
    }
    file_ = std::move(*opened);
    size_ = 0;
    return {};
}

Result<> RotatingLogFile::writeDurably(std::string_view record) {
    std::size_t written = 0;
    auto put = fs_.writeAll(file_.get(), record.data(), record.size(), &written);
    size_ += static_cast<std::int64_t>(written);
    if (!put) {
        return platform::unexpected(systemError("write", layout_.filePath, put.error()));
    }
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

}  // namespace logging
