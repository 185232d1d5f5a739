#pragma once
// A FileSystem that hands every call to another one. A test file system that
// breaks or watches a few calls derives from it and overrides only those; the
// rest reach the wrapped file system unchanged, and a call added to
// FileSystem later needs one forwarder here instead of one in every double.

#include "platform/file_system.hpp"

namespace platform {

class FileSystemWrapper : public FileSystem {
public:
    // `target` must outlive the wrapper.
    explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

    [[nodiscard]] FileSystem& target() const { return target_; }

    SysResult<> makeDirectory(const std::string& path, mode_t mode) override {
        return target_.makeDirectory(path, mode);
    }
    SysResult<FileStatus> status(const std::string& path) override { return target_.status(path); }
    SysResult<FileStatus> linkStatus(const std::string& path) override {
        return target_.linkStatus(path);
    }
    SysResult<FileStatus> statusOf(int fd) override { return target_.statusOf(fd); }
    SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode) override {
        return target_.open(path, flags, mode);
    }
    SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        return target_.read(fd, buffer, size);
    }
    SysResult<std::size_t> write(int fd, const void* data, std::size_t size) override {
        return target_.write(fd, data, size);
    }
    SysResult<> close(UniqueFd& fd) override { return target_.close(fd); }
    SysResult<> sync(int fd) override { return target_.sync(fd); }
    SysResult<> syncData(int fd) override { return target_.syncData(fd); }
    SysResult<> truncate(int fd, std::int64_t length) override {
        return target_.truncate(fd, length);
    }
    SysResult<> rename(const std::string& from, const std::string& to) override {
        return target_.rename(from, to);
    }
    SysResult<> changeOwner(int fd, uid_t owner, gid_t group) override {
        return target_.changeOwner(fd, owner, group);
    }
    SysResult<> remove(const std::string& path) override { return target_.remove(path); }
    SysResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) override {
        return target_.listDirectory(path);
    }
    SysResult<UniqueFd> openAt(int dirFd, const std::string& name, int flags,
                               mode_t mode) override {
        return target_.openAt(dirFd, name, flags, mode);
    }
    SysResult<> visitEntries(int dirFd, const EntryVisitor& visit) override {
        return target_.visitEntries(dirFd, visit);
    }

private:
    FileSystem& target_;
};

}  // namespace platform
