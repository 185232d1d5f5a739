#pragma once
// The files of a log directory in the order they were written: the backups
// (names as the log file's rotation makes them, plain or ".gz"), oldest name
// first, then log.log. Nothing is ever written. A backup present both plain
// and compressed (a compression that was cut short) is read plain: the plain
// file is deleted only once the compressed one is whole. A file that cannot
// be read, or a backup whose gzip data is damaged, is reported and read as
// far as it goes; the rest is read all the same.

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_system.hpp"

namespace history {

struct LogSource {
    std::string name;   // file name within the directory
    std::string bytes;  // its content (decompressed), as far as it could be read
    bool cut = false;   // the content stops short of what the file held
};

struct LogDirectory {
    std::vector<LogSource> sources;       // in the order to read them
    std::vector<platform::Error> errors;  // files that could not be read whole
    std::vector<std::string> notes;       // things worth knowing that are not errors
};

// Fails only when the directory itself cannot be listed or holds no log file
// and no backup.
platform::Result<LogDirectory> readLogDirectory(platform::FileSystem& fs,
                                                const std::string& directory);

// The directory of the installed log file.
std::string defaultLogDirectory();

}  // namespace history
