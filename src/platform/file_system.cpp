/*
 * Wraps the system calls the logger needs so that failures come back as values. The general
 * operations of `FileSystem`, such as making nested directories, writing a whole buffer or opening
 * only regular files, are built on its primitive calls, so another implementation of those
 * primitives gets them too. `PosixFileSystem` supplies the primitives and hands back each failing
 * call's errno. Opened descriptors travel as `UniqueFd`, which owns them, and calls that can be
 * interrupted by a signal go through `retryOnInterrupt`.
 */
#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/wall_clock_now.hpp"

namespace platform {

bool FileStatus::isDirectory() const {
    return S_ISDIR(mode);
}

bool FileStatus::isRegular() const {
    return S_ISREG(mode);
}

// Works from the far end back: for "/a/b/" the trailing slash is skipped, the slash before "b" is
// found, and "/a" is made first by the same method. `status` follows links, so a link to a
// directory counts as one. Parents made before a later failure stay in place.
Result<> FileSystem::makeDirectories(const std::string& path, mode_t mode) {
    if (auto existing = status(path)) {
        if (existing->isDirectory()) {
            return {};
        }
        return platform::unexpected(systemError("mkdir", path, ENOTDIR));
    }
    // Make the parent first; the root and "." always exist.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    // `end` is 0 for an empty path or one of slashes only; the search then starts at 0 instead of
    // wrapping round to a huge position.
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash != std::string::npos && slash > 0) {
        if (auto parent = makeDirectories(path.substr(0, slash), mode); !parent) {
            return parent;
        }
    }
    if (auto made = makeDirectory(path, mode); !made) {
        // Someone else may have made it in the meantime; that is success.
        const int errnum = made.error();
        // The error reported is the one from making the directory, whatever this second look says.
        if (auto now = status(path); now && now->isDirectory()) {
            return {};
        }
        return platform::unexpected(systemError("mkdir", path, errnum));
    }
    return {};
}

// One write may take only part of the data, so this continues from where the last one stopped.
// `written` is set on failure too: if 60 of 100 bytes go in and the next write finds the disk
// full, it holds 60 and the result is the error, which lets a caller cut the torn part away.
SysResult<> FileSystem::writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
    const auto* next = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    SysResult<> result;
    while (done < size) {
        auto n = write(fd, next + done, size - done);
        // A write that takes nothing without an error would repeat for ever, so it is turned into
        // EIO.
        if (!n || *n == 0) {
            result = platform::unexpected(n ? EIO : n.error());
            break;
        }
        done += *n;
    }
    if (written != nullptr) {
        *written = done;
    }
    return result;
}

SysResult<UniqueFd> FileSystem::openRegularFile(const std::string& path, int flags, mode_t mode,
                                                FileStatus* status) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link; links among its
    // parent directories are still followed. O_NONBLOCK keeps the open from waiting on a named
    // pipe that has no process at its other end.
    return keepRegular(open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode), status);
}

SysResult<UniqueFd> FileSystem::openRegularFileAt(int dirFd, const std::string& name, int flags,
                                                  mode_t mode, FileStatus* status) {
    return keepRegular(openAt(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK, mode), status);
}

// Checks the type through the descriptor, not the name, so the answer holds for the very file that
// was opened even if the name has since been moved. On refusal the descriptor is closed as
// `opened` goes away, and `status` is left untouched.
SysResult<UniqueFd> FileSystem::keepRegular(SysResult<UniqueFd> opened, FileStatus* status) {
    if (!opened) {
        return opened;
    }
    auto st = statusOf(opened->get());
    if (!st) {
        return st.failure();
    }
    if (!st->isRegular()) {
        return platform::unexpected(st->isDirectory() ? EISDIR : ENXIO);
    }
    if (status != nullptr) {
        *status = *st;
    }
    return opened;
}

// Each entry is copied, because the visitor is handed one object that is filled again for the next
// entry.
SysResult<std::vector<DirectoryEntry>> FileSystem::listEntries(int dirFd) {
    std::vector<DirectoryEntry> entries;
    auto visited =
        visitEntries(dirFd, [&entries](const DirectoryEntry& entry) { entries.push_back(entry); });
    if (!visited) {
        return visited.failure();
    }
    return entries;
}

SysResult<UniqueFd> FileSystem::openDirectoryAt(int dirFd, const std::string& name) {
    return openAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// Syncing a file does not by itself make its name durable; after a rename or a new file the
// directory needs its own sync.
SysResult<> FileSystem::syncDirectory(const std::string& path) {
    auto dir = open(path, O_RDONLY | O_DIRECTORY);
    if (!dir) {
        return dir.failure();
    }
    if (auto synced = sync(dir->get()); !synced) {
        return synced;
    }
    return close(*dir);
}

namespace {

// Values are matched to the fields of `FileStatus` by position, so a change of order there must be
// made here as well.
FileStatus statusFrom(const struct stat& st) {
    return FileStatus{static_cast<std::int64_t>(st.st_size),
                      st.st_mode,
                      st.st_uid,
                      st.st_gid,
                      static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino),
                      wallClockTimeOf(st.st_mtim)};
}

// Repeats a call that a signal interrupted. After any other failure errno is still the call's own,
// and callers read it before doing anything else.
template <class Call>
auto retryOnInterrupt(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// A descriptor an open call returned, owned; its errno where it failed.
SysResult<UniqueFd> owned(int fd) {
    if (fd < 0) {
        return platform::unexpected(errno);
    }
    return UniqueFd(fd);
}

class PosixFileSystem final : public FileSystem {
public:
    SysResult<> makeDirectory(const std::string& path, mode_t mode) override {
        if (::mkdir(path.c_str(), mode) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    // Follows a link at the end of the path and describes its target; `linkStatus` describes the
    // link itself.
    SysResult<FileStatus> status(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return platform::unexpected(errno);
        }
        return statusFrom(st);
    }

    SysResult<FileStatus> linkStatus(const std::string& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return platform::unexpected(errno);
        }
        return statusFrom(st);
    }

    SysResult<FileStatus> statusOf(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return platform::unexpected(errno);
        }
        return statusFrom(st);
    }

    SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode) override {
        // open(2) itself, not openat: what sits between the service and the
        // kernel (a preloaded policy, a test's fault injection) sees the
        // service's opens by the call they have always been.
        return owned(
            retryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
    }

    // The name is looked up from the open directory, so renaming that directory does not redirect
    // the call. An absolute name would ignore `dirFd`.
    SysResult<UniqueFd> openAt(int dirFd, const std::string& name, int flags,
                               mode_t mode) override {
        return owned(retryOnInterrupt(
            [&] { return ::openat(dirFd, name.c_str(), flags | O_CLOEXEC, mode); }));
    }

    // May return fewer bytes than asked for; 0 for a non-empty request on a regular file means its
    // end.
    SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = retryOnInterrupt([&] { return ::read(fd, buffer, size); });
        if (n < 0) {
            return platform::unexpected(errno);
        }
        return static_cast<std::size_t>(n);
    }

    SysResult<std::size_t> write(int fd, const void* data, std::size_t size) override {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd, data, size); });
        if (n < 0) {
            return platform::unexpected(errno);
        }
        return static_cast<std::size_t>(n);
    }

    // Not retried, unlike the reads and writes: Linux has released the descriptor even when close
    // reports EINTR, and a second try could close one that another thread has just been given.
    SysResult<> close(UniqueFd& fd) override {
        if (fd.close() != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    SysResult<> sync(int fd) override {
        if (retryOnInterrupt([&] { return ::fsync(fd); }) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    // Leaves out metadata such as the modification time but still stores a changed file size,
    // without which appended data could not be read back.
    SysResult<> syncData(int fd) override {
        if (retryOnInterrupt([&] { return ::fdatasync(fd); }) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    // Leaves the descriptor's write position where it was; unless the file was opened with
    // O_APPEND, a write after a cut would leave a gap of zeros.
    SysResult<> truncate(int fd, std::int64_t length) override {
        if (retryOnInterrupt([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    // Replaces an existing file at `to` without a word, so a caller that must keep it has to check
    // beforehand.
    SysResult<> rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    SysResult<> changeOwner(int fd, uid_t owner, gid_t group) override {
        if (::fchown(fd, owner, group) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    // Removes the name only: a link goes and its target stays, and a file that is still open lives
    // on until its last descriptor is closed.
    SysResult<> remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    SysResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) override {
        const int dirFd = retryOnInterrupt(
            [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (dirFd < 0) {
            return platform::unexpected(errno);
        }
        // On success fdopendir owns the descriptor and closedir closes it.
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), &::closedir);
        if (!dir) {
            // Saved first, since closing the descriptor may overwrite errno.
            const int errnum = errno;
            ::close(dirFd);
            return platform::unexpected(errnum);
        }
        std::vector<DirectoryEntry> entries;
        for (;;) {
            // A null from readdir means either the end or a failure, and only errno tells them
            // apart, so it must be zero before each call.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    return platform::unexpected(errno);
                }
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            // An entry that vanished since readdir is listed as no regular
            // file, of unknown size. A link is looked at, never followed.
            DirectoryEntry listed{std::string(name), false, -1, false};
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                listed.isRegular = S_ISREG(st.st_mode);
                listed.isDirectory = S_ISDIR(st.st_mode);
                listed.size = static_cast<std::int64_t>(st.st_size);
                listed.mode = st.st_mode;
            }
            entries.push_back(std::move(listed));
        }
        return entries;
    }

    // Reads on from the descriptor's current position, so a second visit through the same
    // descriptor finds nothing unless it is rewound. The visitor must copy what it wants to keep.
    // Unlike `listDirectory`, this fills in no size, and `mode` holds only the file type, without
    // permission bits.
    SysResult<> visitEntries(int dirFd, const EntryVisitor& visit) override {
        // getdents64 straight into a buffer: readdir would need the stream's
        // own fstat and fcntl calls for each directory.
        constexpr std::size_t bufferSize = 32768;
        const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
        DirectoryEntry listed;
        for (;;) {
            const ssize_t got =
                retryOnInterrupt([&] { return ::getdents64(dirFd, buffer.get(), bufferSize); });
            if (got < 0) {
                return platform::unexpected(errno);
            }
            if (got == 0) {
                break;
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                dirent64 entry{};
                // The record's fixed part, copied out: it need not be aligned.
                std::memcpy(&entry, buffer.get() + at, offsetof(dirent64, d_name));
                const char* name = buffer.get() + at + offsetof(dirent64, d_name);
                // Moves on before the test for "." and "..", which would otherwise be met again
                // without end.
                at += entry.d_reclen;
                const std::string_view shown = name;
                if (shown == "." || shown == "..") {
                    continue;
                }
                listed.name.assign(shown);
                // Some file systems do not report a type; only then is the entry itself looked at.
                // If that fails, because the entry has vanished for instance, it is passed on as
                // neither file nor directory.
                listed.mode = entry.d_type == DT_UNKNOWN ? 0 : DTTOIF(entry.d_type);
                struct stat st {};
                if (listed.mode == 0 && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    listed.mode = st.st_mode & S_IFMT;
                }
                listed.isRegular = S_ISREG(listed.mode);
                listed.isDirectory = S_ISDIR(listed.mode);
                visit(listed);
            }
        }
        return {};
    }
};

}  // namespace

// The instance is made at the first call, and only once even when several threads call together.
FileSystem& posixFileSystem() {
    // Deliberately never destroyed: the backup worker may still be using it
    // while static objects are torn down at exit.
    static auto* const instance = new PosixFileSystem();
    return *instance;
}

}  // namespace platform
