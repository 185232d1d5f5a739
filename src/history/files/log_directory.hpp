#pragma once
// The files of a log directory in the order they were written: the backups
// (names as the log file's rotation makes them, plain or ".gz"), oldest name
// first, then log.log. Nothing is ever written. A backup present both plain
// and compressed (a compression that was cut short) is read plain: the plain
// file is deleted only once the compressed one is whole.
//
// The files are untrusted (logs are copied off devices and read elsewhere,
// often as root): only regular files are read, opened as the service opens
// its log (no symbolic link followed, not even to a file beside it; a FIFO or
// device never waited on); an entry with a log's or a backup's name that is
// anything else is skipped with a note that names it, and other names are
// left alone. Each file is read in pieces, a backup inflated as it is read,
// as far as it went when it was opened, and no file is read past
// `maxSourceBytes` of content, more than the service
// ever writes to one file. A file that cannot be read, a backup whose gzip
// data is damaged and a file beyond that size are reported and read as far as
// they go.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_system.hpp"

namespace history {

// The size limit of the log file (a rotation comes before a record would pass
// it) plus the largest record the service writes, which is that limit too.
std::uint64_t maxSourceBytes();

struct LogSource {
    std::string name;  // file name within the directory
    bool compressed = false;
};

struct LogDirectory {
    std::string directory;
    int fd = -1;  // the directory, open (the caller's): its files are opened in it
    std::vector<LogSource> sources;  // in the order to read them
    std::vector<std::string> notes;  // things worth knowing that are not errors
    // No entry there is named as the log file or a backup: not a log
    // directory, or one where nothing was written yet.
    bool noLogNames = false;
};

// The log files of the directory `fd` holds (which stays the caller's);
// `directory` is its path, for messages. Fails only when the directory
// cannot be listed. When all it holds under the log's names is skipped, the
// result has no source and says why in its notes.
platform::Result<LogDirectory> listLogDirectory(platform::FileSystem& fs, int fd,
                                                const std::string& directory);

struct SourceRead {
    bool cut = false;                      // the content stops short of what the file holds
    std::optional<platform::Error> error;  // why, when it does
    std::optional<std::string> note = {};  // the file was skipped, and why
    std::uint64_t stamp = 0;               // of the file as read (log_stamp.hpp); 0: not read
};

// Hands the (decompressed) content of `source` to `sink`, piece by piece, up
// to `limit` bytes.
SourceRead readSource(platform::FileSystem& fs, const LogDirectory& directory,
                      const LogSource& source, const std::function<void(std::string_view)>& sink,
                      std::uint64_t limit = maxSourceBytes());

// The directory of the installed log file.
std::string defaultLogDirectory();

// The log file's name within its directory ("log.log").
const std::string& logFileName();

}  // namespace history
