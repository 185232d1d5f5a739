// Preloaded into the service by an end-to-end test: every open of a file
// named log.log for writing fails with EACCES, as under a security policy or
// a file system that refuses the log file. Every other open goes through.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <string_view>

namespace {

using OpenCall = int (*)(const char*, int, ...);

bool refused(const char* path, int flags) {
    return (flags & O_ACCMODE) != O_RDONLY && std::string_view(path).ends_with("/log.log");
}

int forward(const char* name, const char* path, int flags, mode_t mode) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives a void*
    const auto real = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, name));
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    if (refused(path, flags)) {
        errno = EACCES;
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
