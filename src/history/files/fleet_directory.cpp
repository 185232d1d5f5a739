/*
 * Opens the root once and settles which of its entries count as devices. Names asked for are each
 * tried against the root's open descriptor; with none asked for, the root is listed and its
 * entries sorted by type. Either way the open root moves into the result, beside the names in
 * order and a text for each name or link turned down.
 */
#include "history/files/fleet_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "platform/path.hpp"

namespace history {
namespace {

// A name the root could list: one path component, not "." or "..".
bool isEntryName(const std::string& name) {
    // Without the slash test, a name such as "a/../../b" would be looked up as a path and could
    // leave the root.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

platform::Result<FleetDevices> listFleetDevices(platform::FileSystem& fs, const std::string& root,
                                                const std::vector<std::string>& wanted) {
    auto rootFd = fs.open(root, O_RDONLY | O_DIRECTORY);
    if (!rootFd) {
        return platform::unexpected(platform::systemError("open", root, rootFd.error()));
    }
    FleetDevices devices;
    const auto linkProblem = [&root](const std::string& name) {
        return platform::joinPath(root, name) + " is a symbolic link: not followed";
    };
    if (!wanted.empty()) {
        // Only the names asked for are looked at, each in the root itself.
        for (const std::string& name : std::set<std::string>(wanted.begin(), wanted.end())) {
            // A name that fails the check counts as ENOENT, so "../x" is reported as no device
            // without being looked up.
            auto opened =
                isEntryName(name)
                    ? fs.openDirectoryAt(rootFd->get(), name)
                    : platform::SysResult<platform::UniqueFd>(platform::unexpected(ENOENT));
            if (opened || (opened.error() != ENOENT && opened.error() != ENOTDIR)) {
                // A directory; one that cannot be opened says why when it is read.
                devices.names.push_back(name);
            } else if (opened.error() == ENOTDIR) {
                // ENOTDIR alone does not tell a link from a plain file; the entry's own mode picks
                // the message.
                auto entry = fs.linkStatus(platform::joinPath(root, name));
                devices.problems.push_back(entry && S_ISLNK(entry->mode)
                                               ? linkProblem(name)
                                               : "no device " + name + " in " + root);
            } else {
                devices.problems.push_back("no device " + name + " in " + root);
            }
        }
        // Succeeds even when no name was found: the problems then say why.
        devices.root = std::move(*rootFd);
        return devices;
    }
    auto listing = fs.listEntries(rootFd->get());
    if (!listing) {
        return platform::unexpected(platform::systemError("open", root, listing.error()));
    }
    std::set<std::string> directories;
    std::set<std::string> links;
    for (auto& entry : *listing) {
        if (entry.isDirectory) {
            directories.insert(std::move(entry.name));
        } else if (S_ISLNK(entry.mode)) {
            links.insert(std::move(entry.name));
        }
    }
    devices.names.assign(directories.begin(), directories.end());
    for (const std::string& name : links) {
        devices.problems.push_back(linkProblem(name));
    }
    // A root with only links succeeds, with no names and a problem for each; one with only regular
    // files fails here.
    if (devices.names.empty() && devices.problems.empty()) {
        return platform::unexpected(platform::Error{"no device directories in " + root});
    }
    devices.root = std::move(*rootFd);
    return devices;
}

}  // namespace history
