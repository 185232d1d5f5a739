#pragma once
// A name within a directory, as one path: "dir" and "name" give "dir/name",
// with one slash where the directory already ends in one ("/var/log/" and
// "x" give "/var/log/x"). An empty directory gives the name alone, relative
// as it was: never a name at the file system's root that nobody asked for.

#include <string>
#include <string_view>

namespace platform {

std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace platform
