/*
 * Lets a test prepare files, look at what is on disk and make chosen file operations fail. The
 * free functions go to POSIX, zlib or the plain platform file system, so rules set on a
 * FaultFileSystem do not affect them. Each FaultFileSystem override first asks check(), which
 * counts the call and looks for a matching rule; without one the call goes on to the base class.
 * Rules, counts and descriptor paths are shared between threads under one mutex, which is released
 * before the real operation runs.
 */
#pragma once
// Helpers for tests that work on real files: whole-file reads and writes,
// directory listings, gzip decompression with zlib, and a file system that
// fails chosen calls. The directory they work in is a ScratchDir.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/file_system_wrapper.hpp"
#include "scratch_dir.hpp"

namespace testing_support {

// Sets the file-creation mask for one test and puts the old one back.
class UmaskGuard {
public:
    // umask() can only report the old mask by setting a new one, so one call does both. The mask
    // belongs to the whole process: files created by other threads during the guard's life are
    // affected too.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    // A copy would put the old mask back a second time, possibly over a mask set since.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// nullopt means that the file could not be opened; an empty file gives an empty string.
inline std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    ssize_t n = 0;
    // One read may return less than the buffer holds, so reading goes on until a call returns no
    // more bytes.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// The mode given to open() is cut by the umask and ignored for a file that already exists, hence
// the fchmod after it: with umask 077 a new file asked for as 0644 starts as 0600 and ends as
// 0644.
inline bool writeFile(const std::string& path, std::string_view data, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure; the rest is not retried.
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::fchmod(fd, mode);
    // close() stands first so that the descriptor is released even when the write failed.
    return ::close(fd) == 0 && ok;
}

// lstat does not follow links, so a symbolic link whose target is gone still exists here.
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows symbolic links, unlike exists(). The struct is zeroed first, so a failed call does not
// hand back uninitialised fields.
inline struct stat statOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// Sorted names in a directory.
inline std::vector<std::string> listNames(const std::string& directory) {
    std::vector<std::string> names;
    // A directory that cannot be listed gives an empty result, just like an empty one.
    if (auto entries = platform::posixFileSystem().listDirectory(directory)) {
        for (const auto& entry : *entries) {
            names.push_back(entry.name);
        }
    }
    std::ranges::sort(names);
    return names;
}

// The content of a gzip file, or nothing when it is not one whole valid
// member with nothing after it.
inline std::optional<std::string> gunzip(std::string_view compressed) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only the gzip wrapper, not a zlib or raw
    // deflate stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    char buffer[65536];
    // Each round empties the output buffer. Input that is cut short ends the loop too: inflate can
    // make no more progress and returns Z_BUF_ERROR instead of Z_OK.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    // Input left over after the end of the stream means trailing bytes or a second member.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

// `content` as one gzip member, as a tool that did not come from the service
// could make it.
inline std::string gzip(std::string_view content, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // deflateBound gives the largest size the output can reach with these settings, so the single
    // deflate call with Z_FINISH below has room to finish.
    std::string out(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool whole = deflate(&z, Z_FINISH) == Z_STREAM_END;
    // Cuts the buffer from the bound to the bytes produced; a failure gives an empty string.
    out.resize(whole ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

// Text that looks like the service's records, `size` bytes of it.
inline std::string logLikeText(std::size_t size, unsigned seed = 1) {
    std::string out;
    unsigned state = seed;
    // The same seed always gives the same text. Whole lines are added until there is enough, so
    // the final resize may cut the last one in the middle.
    while (out.size() < size) {
        state = state * 1103515245U + 12345U;
        out += "\x1b[36mINFO\x1b[0m[2024-03-05T14:07:";
        // Yields 10 to 59, so the seconds always have two digits.
        out += std::to_string(10 + (state >> 16) % 50);
        out += "+01:00] /:  Bus 00" + std::to_string((state >> 8) % 8) +
               ".Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
    }
    out.resize(size);
    return out;
}

// Names the operations for both rules and counts. openAt and visitEntries have no value of their
// own: they go as open and listDirectory.
enum class Op {
    makeDirectory,
    status,
    linkStatus,
    statusOf,
    open,
    read,
    write,
    close,
    sync,
    syncData,
    truncate,
    rename,
    changeOwner,
    remove,
    listDirectory
};

// The real file system with faults on demand: a rule fails calls of one
// operation on paths that end in a given text (descriptor operations go by
// the path the descriptor was opened with), after letting `skip` of them
// through, `times` times (0: for ever). A write rule may also let `partial`
// bytes through before failing. Every call is counted.
class FaultFileSystem final : public platform::FileSystemWrapper {
public:
    FaultFileSystem() : FileSystemWrapper(platform::posixFileSystem()) {}

    // With skip = 2 and times = 1, the first two matching calls pass, the third fails, and the
    // rule is then gone.
    struct Rule {
        Op op;
        std::string_view pathSuffix;  // must outlive the rule
        int errnum = EIO;
        int skip = 0;
        int times = 1;
        std::size_t partial = 0;
    };

    void fail(Rule rule) {
        const std::lock_guard guard(mutex_);
        rules_.push_back(std::move(rule));
    }
    // Drops the rules only; counts and known descriptor paths stay.
    void clear() {
        const std::lock_guard guard(mutex_);
        rules_.clear();
    }
    // Includes the calls that a rule made fail, since check() counts before it looks at the rules.
    int calls(Op op) {
        const std::lock_guard guard(mutex_);
        return calls_[op];
    }
    int totalCalls() {
        const std::lock_guard guard(mutex_);
        int total = 0;
        for (const auto& [op, count] : calls_) {
            total += count;
        }
        return total;
    }

    platform::SysResult<> makeDirectory(const std::string& path, mode_t mode) override {
        if (auto fault = check(Op::makeDirectory, path)) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::makeDirectory(path, mode);
    }
    platform::SysResult<platform::FileStatus> status(const std::string& path) override {
        if (auto fault = check(Op::status, path)) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::status(path);
    }
    platform::SysResult<platform::FileStatus> linkStatus(const std::string& path) override {
        if (auto fault = check(Op::linkStatus, path)) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::linkStatus(path);
    }
    platform::SysResult<platform::FileStatus> statusOf(int fd) override {
        if (auto fault = check(Op::statusOf, pathOf(fd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::statusOf(fd);
    }
    platform::SysResult<platform::UniqueFd> open(const std::string& path, int flags,
                                                 mode_t mode) override {
        if (auto fault = check(Op::open, path)) {
            return platform::unexpected(fault->errnum);
        }
        auto fd = FileSystemWrapper::open(path, flags, mode);
        if (fd) {
            const std::lock_guard guard(mutex_);
            // Remembered so that later calls on the descriptor can be matched by path. A reused
            // descriptor number simply gets its new path.
            fdPaths_[fd->get()] = path;
        }
        return fd;
    }
    platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        if (auto fault = check(Op::read, pathOf(fd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::read(fd, buffer, size);
    }
    platform::SysResult<std::size_t> write(int fd, const void* data, std::size_t size) override {
        if (auto fault = check(Op::write, pathOf(fd))) {
            // A shortened write returns as a success and still uses up one of the rule's times.
            // With partial = 60 and times = 2, a write of 100 bytes passes on 60; a retry with the
            // other 40 is not larger than partial, so it fails with errnum.
            if (fault->partial > 0 && fault->partial < size) {
                return FileSystemWrapper::write(fd, data, fault->partial);
            }
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::write(fd, data, size);
    }
    platform::SysResult<> close(platform::UniqueFd& fd) override {
        auto fault = check(Op::close, pathOf(fd.get()));
        // The real close happens even when a fault is due, so the test leaks no descriptor; the
        // fault then replaces its result.
        auto closed = FileSystemWrapper::close(fd);
        if (fault) {
            return platform::unexpected(fault->errnum);
        }
        return closed;
    }
    platform::SysResult<> sync(int fd) override {
        if (auto fault = check(Op::sync, pathOf(fd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::sync(fd);
    }
    platform::SysResult<> syncData(int fd) override {
        if (auto fault = check(Op::syncData, pathOf(fd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::syncData(fd);
    }
    platform::SysResult<> truncate(int fd, std::int64_t length) override {
        if (auto fault = check(Op::truncate, pathOf(fd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::truncate(fd, length);
    }
    platform::SysResult<> rename(const std::string& from, const std::string& to) override {
        // Rules for rename match the new name, not the old one.
        if (auto fault = check(Op::rename, to)) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::rename(from, to);
    }
    platform::SysResult<> changeOwner(int fd, uid_t owner, gid_t group) override {
        if (auto fault = check(Op::changeOwner, pathOf(fd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::changeOwner(fd, owner, group);
    }
    platform::SysResult<> remove(const std::string& path) override {
        if (auto fault = check(Op::remove, path)) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::remove(path);
    }
    platform::SysResult<std::vector<platform::DirectoryEntry>> listDirectory(
        const std::string& path) override {
        if (auto fault = check(Op::listDirectory, path)) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::listDirectory(path);
    }
    // Faults of open and listDirectory go by the path of the name within the
    // directory the descriptor holds.
    platform::SysResult<platform::UniqueFd> openAt(int dirFd, const std::string& name, int flags,
                                                   mode_t mode) override {
        // With AT_FDCWD there is no directory descriptor to look up, so the name is used as given.
        const std::string path = dirFd == AT_FDCWD ? name : pathOf(dirFd) + "/" + name;
        if (auto fault = check(Op::open, path)) {
            return platform::unexpected(fault->errnum);
        }
        auto fd = FileSystemWrapper::openAt(dirFd, name, flags, mode);
        if (fd) {
            const std::lock_guard guard(mutex_);
            fdPaths_[fd->get()] = path;
        }
        return fd;
    }
    platform::SysResult<> visitEntries(int dirFd, const EntryVisitor& visit) override {
        if (auto fault = check(Op::listDirectory, pathOf(dirFd))) {
            return platform::unexpected(fault->errnum);
        }
        return FileSystemWrapper::visitEntries(dirFd, visit);
    }

private:
    // Locks the mutex itself, so it must not be called with the mutex held. Callers pass its
    // result to check(), which locks again only after this has returned. A descriptor not opened
    // through this object has an empty path.
    std::string pathOf(int fd) {
        const std::lock_guard guard(mutex_);
        auto it = fdPaths_.find(fd);
        return it == fdPaths_.end() ? std::string() : it->second;
    }

    // The rule that fails this call, if any.
    std::optional<Rule> check(Op op, const std::string& path) {
        const std::lock_guard guard(mutex_);
        ++calls_[op];
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            if (it->op != op || !path.ends_with(it->pathSuffix)) {
                continue;
            }
            // A rule that is still skipping does not end the search: a later rule may fail this
            // same call.
            if (it->skip > 0) {
                --it->skip;
                continue;
            }
            // Copied before the erase below, which destroys the rule. The first rule that hits
            // ends the search, so later ones keep their skip and times.
            Rule hit = *it;
            // A rule with times = 0 is never counted down and stays until clear().
            if (it->times > 0 && --it->times == 0) {
                rules_.erase(it);
            }
            return hit;
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::vector<Rule> rules_;
    std::map<Op, int> calls_;
    std::map<int, std::string> fdPaths_;
};

}  // namespace testing_support
