#pragma once
// The device directories of a fleet's root (a collector's), as the fleet's
// history reads them: never leaving the root. Only the root's own entries
// that are directories (as lstat(2) sees them, here the type the directory
// records) are devices; a symbolic link there, to a directory or not, is
// reported and not followed; other entries (files the collector keeps beside
// the devices) are left alone. A name given with --device is only ever
// looked up in the root itself, as one entry of it (never as a path), and
// without listing the rest of the root.

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace history {

struct FleetDevices {
    platform::UniqueFd root;            // the root, open: the devices are opened in it
    std::vector<std::string> names;     // the directories to read, in name order
    std::vector<std::string> problems;  // what was asked for or found and cannot be read
};

// Every device directory of `root`, or those of `wanted` when it is not
// empty. Fails when the root cannot be listed, or holds no device directory
// (with nothing wanted).
platform::Result<FleetDevices> listFleetDevices(platform::FileSystem& fs, const std::string& root,
                                                const std::vector<std::string>& wanted);

}  // namespace history
