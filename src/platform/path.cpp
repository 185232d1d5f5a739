/*
 * Appends both parts into one buffer reserved up front; a slash leading the name stays: "a" and
 * "/b" give "a//b".
 */
#include "platform/path.hpp"

namespace platform {

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path += directory;
    if (!directory.empty() && !directory.ends_with('/')) {
        path += '/';
    }
    path += name;
    return path;
}

}  // namespace platform
