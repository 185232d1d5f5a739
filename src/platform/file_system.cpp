#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

bool FileStatus::isDirectory() const {
    return S_ISDIR(mode);
}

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
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (slash != std::string::npos && slash > 0) {
        if (auto parent = makeDirectories(path.substr(0, slash), mode); !parent) {
            return parent;
        }
    }
    if (auto made = makeDirectory(path, mode); !made) {
        // Someone else may have made it in the meantime; that is success.
        const int errnum = made.error();
        if (auto now = status(path); now && now->isDirectory()) {
            return {};
        }
        return platform::unexpected(systemError("mkdir", path, errnum));
    }
    return {};
}

namespace {

template <class Call>
auto retryOnInterrupt(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

class PosixFileSystem final : public FileSystem {
public:
    SysResult<> makeDirectory(const std::string& path, mode_t mode) override {
        if (::mkdir(path.c_str(), mode) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    SysResult<FileStatus> status(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return platform::unexpected(errno);
        }
        return FileStatus{static_cast<std::int64_t>(st.st_size), st.st_mode, st.st_uid, st.st_gid};
    }

    SysResult<UniqueFd> open(const std::string& path, int flags, mode_t mode) override {
        const int fd =
            retryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
        if (fd < 0) {
            return platform::unexpected(errno);
        }
        return UniqueFd(fd);
    }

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

    SysResult<> rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

    SysResult<> changeOwner(const std::string& path, uid_t owner, gid_t group) override {
        if (::chown(path.c_str(), owner, group) != 0) {
            return platform::unexpected(errno);
        }
        return {};
    }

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
            const int errnum = errno;
            ::close(dirFd);
            return platform::unexpected(errnum);
        }
        std::vector<DirectoryEntry> entries;
        for (;;) {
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
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat st {};
                isDirectory = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            entries.push_back(DirectoryEntry{std::string(name), isDirectory});
        }
        return entries;
    }
};

}  // namespace

FileSystem& posixFileSystem() {
    // Deliberately never destroyed: the backup worker may still be using it
    // while static objects are torn down at exit.
    static auto* const instance = new PosixFileSystem();
    return *instance;
}

}  // namespace platform
