// Preloaded into tallowfen-history by an end-to-end test: once the first
// directory listing ends (a fleet's root is listed before any device), a
// device directory of that root is moved aside and a symbolic link put in
// its place, as someone with write access to a collector's root could do
// between the listing and the reading. The environment chooses:
//   SWAP_ROOT    the root's path
//   SWAP_NAME    the device directory to swap
//   SWAP_TARGET  where the link points

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using GetdentsCall = ssize_t (*)(int, void*, size_t);

void swapOnce() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) {
        return;
    }
    const char* root = std::getenv("SWAP_ROOT");
    const char* name = std::getenv("SWAP_NAME");
    const char* target = std::getenv("SWAP_TARGET");
    if (root == nullptr || name == nullptr || target == nullptr) {
        return;
    }
    const std::string path = std::string(root) + "/" + name;
    if (std::rename(path.c_str(), (path + ".moved").c_str()) != 0 ||
        ::symlink(target, path.c_str()) != 0) {
        std::perror("swap_after_listing");
    }
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    static const auto real = reinterpret_cast<GetdentsCall>(dlsym(RTLD_NEXT, "getdents64"));
    const ssize_t got = real(fd, buffer, size);
    if (got == 0) {
        swapOnce();
    }
    return got;
}
