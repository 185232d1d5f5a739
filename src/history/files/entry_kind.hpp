#pragma once
// What a directory entry that is not a regular file is, as the tool names it
// when it skips one: "a symbolic link", "a FIFO", ...

#include <sys/stat.h>

#include <string_view>

namespace history {

// `mode` as lstat(2) gives it; 0 for an entry that could not be looked at.
constexpr std::string_view entryKind(mode_t mode) {
    if (mode == 0) {
        return "an entry that could not be looked at";
    }
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        case S_IFREG:
            return "a regular file";
        default:
            return "not a regular file";
    }
}

}  // namespace history
