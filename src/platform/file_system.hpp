#pragma once
// The file-system operations the log file and its backup pass use, behind one
// small interface so that tests can wrap the real one and make any call fail.
// Each operation is one system call (retried on EINTR) and reports failure as
// the error number alone; callers know the operation and path and build the
// text. Every descriptor is opened close-on-exec, whatever the flags say.
// Callers working in the log directory add O_NOFOLLOW themselves and go by
// linkStatus and statusOf, so that a symbolic link there is never followed.
// A reader of many directories works from descriptors instead (openAt,
// listEntries): a name is then looked up in the directory already open,
// never again along the whole path.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// A value, or the errno of the call that failed.
template <class T = void>
using SysResult = Result<T, int>;

struct FileStatus {
    std::int64_t size = 0;
    mode_t mode = 0;  // type and permission bits, as stat gives them
    uid_t owner = 0;
    gid_t group = 0;
    // Which file it is (a name given to another file has other numbers),
    // and when its content last changed.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::chrono::system_clock::time_point modified = {};
    [[nodiscard]] bool isDirectory() const;
    [[nodiscard]] bool isRegular() const;
};

struct DirectoryEntry {
    std::string name;
    // A regular file, as lstat(2) sees it: a symbolic link is never one,
    // whatever it points to, nor is an entry that could not be looked at.
    bool isRegular = false;
    std::int64_t size = -1;    // -1 when the entry could not be looked at
    bool isDirectory = false;  // likewise as lstat(2) sees it: never a link
    mode_t mode = 0;           // type and permission bits as lstat(2) gives them; 0 when
                               // the entry could not be looked at
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // One level: mkdir(2) with `mode` less the process's file-creation mask.
    virtual SysResult<> makeDirectory(const std::string& path, mode_t mode) = 0;
    // stat(2): follows symbolic links (for directories on the way to the log).
    virtual SysResult<FileStatus> status(const std::string& path) = 0;
    // lstat(2): the entry itself; a symbolic link is reported as one.
    virtual SysResult<FileStatus> linkStatus(const std::string& path) = 0;
    // fstat(2): the file a descriptor holds, whatever its name is now.
    virtual SysResult<FileStatus> statusOf(int fd) = 0;
    virtual SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0) = 0;
    // One read(2) or write(2): may move fewer bytes than asked.
    virtual SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) = 0;
    virtual SysResult<std::size_t> write(int fd, const void* data, std::size_t size) = 0;
    // Closes the descriptor in every case and reports what close(2) said.
    virtual SysResult<> close(UniqueFd& fd) = 0;
    // fsync(2): data and metadata; on a directory, the names in it.
    virtual SysResult<> sync(int fd) = 0;
    // fdatasync(2): the data and what is needed to read it back (the size),
    // without the times.
    virtual SysResult<> syncData(int fd) = 0;
    // ftruncate(2): cuts (or extends) the file a descriptor holds to `length`.
    virtual SysResult<> truncate(int fd, std::int64_t length) = 0;
    virtual SysResult<> rename(const std::string& from, const std::string& to) = 0;
    // fchown(2): by descriptor, so that a file we have just made is the one
    // that changes hands, and no second open of it is needed.
    virtual SysResult<> changeOwner(int fd, uid_t owner, gid_t group) = 0;
    virtual SysResult<> remove(const std::string& path) = 0;
    // Every entry but "." and "..", in no particular order, each with what
    // lstat(2) says of it (one call per entry).
    virtual SysResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) = 0;
    // openat(2): `name` looked up in the directory `dirFd` holds (AT_FDCWD:
    // the working directory, as open does).
    virtual SysResult<UniqueFd> openAt(int dirFd, const std::string& name, int flags,
                                       mode_t mode = 0) = 0;
    // The entries of the directory `dirFd` holds, read from its current
    // position (once per descriptor), every one but "." and "..", in no
    // particular order, each handed to `visit` as it is read: a directory of
    // a million entries costs no more memory than one of ten. Their type is
    // the one the directory records beside the name, as lstat(2) would see it
    // (a symbolic link is one, never what it points to); only where the file
    // system records none is lstat asked. No size is looked up: `size` is -1,
    // and `mode` holds the type bits only. The entry is valid during the call.
    using EntryVisitor = std::function<void(const DirectoryEntry&)>;
    virtual SysResult<> visitEntries(int dirFd, const EntryVisitor& visit) = 0;
    // The same entries, collected.
    SysResult<std::vector<DirectoryEntry>> listEntries(int dirFd);

    // All of `data`, continuing after short writes, until every byte is
    // written or a write fails (a write that moves nothing counts as EIO).
    // `written`, if given, receives the bytes that reached the file either way.
    SysResult<> writeAll(int fd, const void* data, std::size_t size,
                         std::size_t* written = nullptr);

    // Opens `path` with `flags` plus O_NOFOLLOW and O_NONBLOCK (so that a
    // FIFO or device at the name cannot hold the open up; neither changes
    // anything for a regular file) and checks with fstat(2) that it holds a
    // regular file: a symbolic link fails with ELOOP, a directory with EISDIR
    // (or ELOOP/EISDIR from open itself), anything else that is not a regular
    // file with ENXIO. `status`, if given, receives what fstat said.
    SysResult<UniqueFd> openRegularFile(const std::string& path, int flags, mode_t mode = 0,
                                        FileStatus* status = nullptr);
    // The same for `name` in the directory `dirFd` holds (openAt).
    SysResult<UniqueFd> openRegularFileAt(int dirFd, const std::string& name, int flags,
                                          mode_t mode = 0, FileStatus* status = nullptr);
    // Opens the directory `name` in the directory `dirFd` holds, to read or
    // open files in: no symbolic link followed (ENOTDIR, as for any entry that
    // is not a directory).
    SysResult<UniqueFd> openDirectoryAt(int dirFd, const std::string& name);

    // Makes the names in directory `path` durable: open, fsync, close.
    SysResult<> syncDirectory(const std::string& path);

    // `path` and every missing parent, each made with `mode`; existing
    // directories are left as they are. The error names the path that could
    // not be made: "mkdir <path>: <description>".
    Result<> makeDirectories(const std::string& path, mode_t mode);

private:
    // `opened` when it holds a regular file (openRegularFile's checks).
    SysResult<UniqueFd> keepRegular(SysResult<UniqueFd> opened, FileStatus* status);
};

// The real file system. One instance lives for the whole process and is never
// destroyed, so a background thread may use it up to the very end.
FileSystem& posixFileSystem();

}  // namespace platform
