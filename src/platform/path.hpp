#pragma once
// Paths put together for messages and for opening: one way everywhere.

#include <string>
#include <string_view>

namespace platform {

// `name` within `directory`: "dir/name", with no second "/" where the
// directory already ends in one.
inline std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && !path.ends_with('/')) {
        path += '/';
    }
    path += name;
    return path;
}

}  // namespace platform
