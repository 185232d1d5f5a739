#include "history/files/fleet_directory.hpp"

#include <sys/stat.h>
#include <map>
#include <set>

namespace history {
namespace {

std::string joinPath(const std::string& directory, const std::string& name) {
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

bool isLink(const platform::DirectoryEntry& entry) {
    return S_ISLNK(entry.mode);
}

}  // namespace

platform::Result<FleetDevices> listFleetDevices(platform::FileSystem& fs, const std::string& root,
                                                const std::vector<std::string>& wanted) {
    auto listing = fs.listDirectory(root);
    if (!listing) {
        return platform::unexpected(platform::systemError("open", root, listing.error()));
    }
    std::set<std::string> directories;
    std::set<std::string> links;
    for (const auto& entry : *listing) {
        if (entry.isDirectory) {
            directories.insert(entry.name);
        } else if (isLink(entry)) {
            links.insert(entry.name);
        }
    }
    const auto linkProblem = [&root](const std::string& name) {
        return joinPath(root, name) + " is a symbolic link: not followed";
    };
    FleetDevices devices;
    if (wanted.empty()) {
        devices.names.assign(directories.begin(), directories.end());
        for (const std::string& name : links) {
            devices.problems.push_back(linkProblem(name));
        }
        if (devices.names.empty() && devices.problems.empty()) {
            return platform::unexpected(platform::Error{"no device directories in " + root});
        }
        return devices;
    }
    for (const std::string& name : std::set<std::string>(wanted.begin(), wanted.end())) {
        if (directories.contains(name)) {
            devices.names.push_back(name);
        } else if (links.contains(name)) {
            devices.problems.push_back(linkProblem(name));
        } else {
            devices.problems.push_back("no device " + name + " in " + root);
        }
    }
    return devices;
}

}  // namespace history
