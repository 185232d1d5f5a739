#pragma once
// The log file output. Each write appends one whole record to the log file and
// makes it durable (fdatasync) before returning, opening the file at the first
// write (and after any failure) and rotating it when the record would take it
// past the size limit: the full file is renamed to
// "<base>-<UTC stamp><extension>" beside it and a new, empty file with the
// old one's permission bits, owner and group takes its place. The new file is made once and kept
// open; its owner is set through that descriptor, so a file owned by another
// user never has to be opened again by name; should that hand-over fail, it is
// tried again whenever the file is next opened. An empty file is never made a
// backup: it holds no record, so it is replaced instead. A rotation never
// replaces an existing file: a backup name already in use moves on to the next
// free millisecond, and when none is free within a second the record fails. After each opening and
// rotation a background pass (see backup_pass.hpp) prunes and compresses the backups; it is told
// which backup the latest rotation made, so that it keeps it whatever its name says. A rotation
// first waits until the previous record is quietBeforeRotation old, for a shipper tailing the file.
// Only a log file that refuses this process (see fileRefuses) is moved aside
// when it cannot be opened; any other failure fails the write and moves
// nothing. A record that a failing write tore is cut off again, so the file
// holds whole records. Nothing at a name of the log directory is followed: a
// link or a directory at the log's name is moved aside whole, never opened.
// Construction touches no file and starts no thread; sizes are counted, not
// re-read, while the file stays open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "logging/backup_pass.hpp"
#include "logging/backup_worker.hpp"
#include "logging/log_output.hpp"
#include "logging/settings.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wall_clock_now.hpp"

namespace logging {

class RotatingLogFile final : public LogOutput {
public:
    using WallClock = std::chrono::system_clock::time_point (*)();

    explicit RotatingLogFile(const LogFileSettings& settings,
                             WallClock clock = &platform::wallClockNow,
                             platform::FileSystem& fs = platform::posixFileSystem());

    platform::Result<> write(std::string_view record) override;

    // Test and benchmark hook, never called by the service: returns once no
    // backup pass is waiting or running.
    void waitForBackupPassForTesting() { worker_.waitUntilIdleForTesting(); }

private:
    // Opens the log file whenever none is open, at the first write and after
    // any failure: appends to it, or rotates first when `length` more bytes
    // would reach the limit, or starts a new one.
    platform::Result<> openLogFile(std::int64_t length);
    platform::Result<> rotate();
    // Moves the current file aside as a backup (an empty one is deleted
    // instead) and opens a new, empty one in its place.
    platform::Result<> moveAsideAndStartNewFile();
    platform::Result<> writeDurably(std::string_view record);
    // After a write that failed part-way: cuts the file back to where
    // `torn`, the bytes that reached it, began, or failing that notes that the
    // file now ends mid-line.
    void cutTornRecord(std::string_view torn);
    void waitForQuietBeforeRotation() const;
    void handOverIfStillWanted(const platform::FileStatus& opened);

    const LogFileLayout layout_;
    const std::int64_t sizeLimit_;
    const BackupRules rules_;
    const std::chrono::nanoseconds quietBeforeRotation_;
    const WallClock clock_;
    platform::FileSystem& fs_;

    std::mutex lock_;
    platform::UniqueFd file_;
    std::int64_t size_ = 0;
    // The open file ends in part of a line: a torn record that could not be
    // cut away. The next record is written after a line break.
    bool endsMidLine_ = false;
    // A name in the directory changed (a rename, a new file) and the
    // directory has not been synced since.
    bool directoryChanged_ = false;
    // The owner and group that a log file this process made should have had,
    // while handing it over has failed.
    struct Owner {
        uid_t owner;
        gid_t group;
    };
    std::optional<Owner> ownerWanted_;
    // Monotonic time of the last record written by this process, if any.
    std::optional<std::chrono::nanoseconds> lastRecordAt_;

    // Written by the writer, read by the passes; no lock between them.
    LatestRotation latestRotation_{noRotation};

    // Last, so that it is stopped before anything its passes use goes away.
    BackupWorker worker_;
};

}  // namespace logging
