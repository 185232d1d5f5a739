// Preloaded into the service by an end-to-end test: opens of a file named
// log.log for writing fail, as under a security policy or a file system that
// refuses the log file, or as when the system runs out of something for a
// moment. Every other open goes through. The environment chooses:
//   REFUSE_LOG_OPEN_ERRNO  the error, by name (default EACCES)
//   REFUSE_LOG_OPEN_COUNT  how many such opens fail (default: every one)

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string_view>

namespace {

using OpenCall = int (*)(const char*, int, ...);

int refusalErrno() {
    const char* name = std::getenv("REFUSE_LOG_OPEN_ERRNO");
    const std::string_view chosen = name != nullptr ? name : "EACCES";
    struct Named {
        std::string_view name;
        int errnum;
    };
    constexpr Named known[] = {{"EACCES", EACCES}, {"EPERM", EPERM},   {"EMFILE", EMFILE},
                               {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EIO", EIO}};
    for (const auto& k : known) {
        if (k.name == chosen) {
            return k.errnum;
        }
    }
    return EACCES;
}

// Opens still to fail; negative: every one.
std::atomic<long>& remaining() {
    static std::atomic<long> left{[] {
        const char* count = std::getenv("REFUSE_LOG_OPEN_COUNT");
        return count != nullptr ? std::strtol(count, nullptr, 10) : -1L;
    }()};
    return left;
}

bool refused(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY || !std::string_view(path).ends_with("/log.log")) {
        return false;
    }
    long left = remaining().load();
    while (left > 0 && !remaining().compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

int forward(const char* name, const char* path, int flags, mode_t mode) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives a void*
    const auto real = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, name));
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (refused(path, flags)) {
        errno = refusalErrno();
        return -1;
    }
    return real(path, flags, mode);
}

}  // namespace

// NOLINTBEGIN(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp): open(2)'s own signature
extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return forward("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return forward("open64", path, flags, mode);
}
// NOLINTEND(cppcoreguidelines-pro-type-vararg,cert-dcl50-cpp)
