#pragma once
// The device directories of a fleet's root (a collector's), as the fleet's
// history reads them: never leaving the root. The root is opened once and
// listed once, entry by entry; only its own entries that are directories (as
// lstat(2) sees them, here the type the directory records) are devices, but
// for lost+found and names that start with a dot (a file system's own
// directory, hidden ones a collector or an editor keeps). A symbolic link
// there, to a directory or not, is reported and not followed; other entries
// (files the collector keeps beside the devices) are left alone. A name given
// with --device is only ever looked up in the root itself, as one entry of it
// (never as a path), and without listing the rest of the root.
//
// The names come back in name order through an external sort, so a root of
// a million devices costs a few megabytes, whatever their names.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "history/files/external_sort.hpp"
#include "platform/error.hpp"
#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace history {

struct FleetDirectory {
    std::string path;                     // the root, as given, for messages
    platform::UniqueFd root;              // the root, open: the devices are opened in it
    std::unique_ptr<ExternalSort> names;  // the directories to read (keys), in name order
    std::vector<std::string> problems;    // what was asked for or found and cannot be read
};

// Every device directory of `root`, or those of `wanted` when it is not
// empty; `seen`, when given, is told each name taken, in no order. Fails when
// the root cannot be opened or listed, or holds no device directory and no
// link (with nothing wanted).
platform::Result<FleetDirectory> openFleetDirectory(
    platform::FileSystem& fs, const std::string& root, const std::vector<std::string>& wanted,
    const std::function<void(std::string_view)>& seen = {});

// Whether a name of the root's listing is one of the devices.
bool isDeviceName(std::string_view name);

}  // namespace history
