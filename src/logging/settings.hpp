#pragma once
// The settings of the formatter and of the log file, with the values the
// service installs. They are constants of the program, never read from
// anywhere; tests build their own values.

#include <cstdint>
#include <string_view>

namespace logging {

struct FormatSettings {
    bool coloursForced = false;    // colour the level tag whatever the output is
    bool coloursDisabled = false;  // never colour, even when forced
    bool absoluteTime = false;     // show each record's full date and time
};

inline constexpr FormatSettings installedFormatSettings{
    .coloursForced = true,
    .coloursDisabled = false,
    .absoluteTime = true,
};

struct LogFileSettings {
    std::string_view filePath;            // the log file; its directory holds the backups
    std::int32_t sizeLimitMegabytes = 0;  // largest log file, in units of 1,048,576 bytes
    std::int32_t ageLimitDays = 0;        // backups older than this many 24 h days go
    std::int32_t backupsKept = 0;         // at most this many backups stay
    // Has no effect: backup names carry UTC whatever it says. The backup pass
    // reads the time in a name as UTC to order and age the backups, and a
    // local stamp would be off by the zone's offset and repeat an hour each
    // autumn. The service installs it off.
    bool localTimeInNames = false;
    bool compressBackups = false;  // gzip the backups that stay
    // A rotation waits until the last record written is this old, so that a
    // shipper tailing the file has sent it before the file is renamed.
    std::int32_t quietSecondsBeforeRotation = 0;
};

inline constexpr LogFileSettings installedLogFileSettings{
    .filePath = "/var/log/brenmoor/tallowfen/log.log",
    .sizeLimitMegabytes = 5,
    .ageLimitDays = 31,
    .backupsKept = 1,
    .localTimeInNames = false,
    .compressBackups = true,
    .quietSecondsBeforeRotation = 10,
};

}  // namespace logging
