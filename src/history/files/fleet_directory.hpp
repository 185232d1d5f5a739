#pragma once
// The device directories of a fleet's root (a collector's), as the fleet's
// history reads them: never leaving the root. Only the root's own entries
// that are directories (as lstat(2) sees them) are devices; a symbolic link
// there, to a directory or not, is reported and not followed; other entries
// (files the collector keeps beside the devices) are left alone. Names given
// with --device are only ever matched against the root's entries, never
// opened as paths.

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_system.hpp"

namespace history {

struct FleetDevices {
    std::vector<std::string> names;     // the directories to read, in name order
    std::vector<std::string> problems;  // what was asked for or found and cannot be read
};

// Every device directory of `root`, or those of `wanted` when it is not
// empty. Fails when the root cannot be listed, or holds no device directory
// (with nothing wanted).
platform::Result<FleetDevices> listFleetDevices(platform::FileSystem& fs, const std::string& root,
                                                const std::vector<std::string>& wanted);

}  // namespace history
