#include "history/files/fleet_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "history/files/message_list.hpp"
#include "platform/path.hpp"

namespace history {
namespace {

// A name the root could list: one path component, not "." or "..".
bool isEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

bool isDeviceName(std::string_view name) {
    return isEntryName(name) && !name.starts_with('.') && name != "lost+found";
}

platform::Result<FleetDirectory> openFleetDirectory(
    platform::FileSystem& fs, const std::string& root, const std::vector<std::string>& wanted,
    const std::function<void(std::string_view)>& seen) {
    auto rootFd = fs.open(root, O_RDONLY | O_DIRECTORY);
    if (!rootFd) {
        return platform::unexpected(platform::systemError("open", root, rootFd.error()));
    }
    FleetDirectory fleet;
    fleet.path = root;
    fleet.names = std::make_unique<ExternalSort>(temporaryDirectory());
    const auto take = [&fleet, &seen](std::string_view name) {
        fleet.names->add(name, {});
        if (seen) {
            seen(name);
        }
    };
    const auto linkProblem = [&root](std::string_view name) {
        return platform::joinPath(root, name) + " is a symbolic link: not followed";
    };
    if (!wanted.empty()) {
        // Only the names asked for are looked at, each in the root itself.
        for (const std::string& name : std::set<std::string>(wanted.begin(), wanted.end())) {
            auto opened =
                isEntryName(name)
                    ? fs.openDirectoryAt(rootFd->get(), name)
                    : platform::SysResult<platform::UniqueFd>(platform::unexpected(ENOENT));
            if (opened || (opened.error() != ENOENT && opened.error() != ENOTDIR)) {
                // A directory; one that cannot be opened says why when it is read.
                take(name);
            } else if (opened.error() == ENOTDIR) {
                auto entry = fs.openAt(rootFd->get(), name, O_PATH | O_NOFOLLOW);
                auto status = entry ? fs.statusOf(entry->get())
                                    : platform::SysResult<platform::FileStatus>(
                                          platform::unexpected(entry.error()));
                fleet.problems.push_back(status && S_ISLNK(status->mode)
                                             ? linkProblem(name)
                                             : "no device " + name + " in " + root);
            } else {
                fleet.problems.push_back("no device " + name + " in " + root);
            }
        }
        fleet.root = std::move(*rootFd);
        return fleet;
    }
    // Links are told in name order, as many as a message list keeps.
    std::set<std::string> links;
    std::size_t moreLinks = 0;
    auto listed = fs.visitEntries(rootFd->get(), [&](const platform::DirectoryEntry& entry) {
        if (!isDeviceName(entry.name)) {
            return;
        }
        if (entry.isDirectory) {
            take(entry.name);
        } else if (S_ISLNK(entry.mode)) {
            links.insert(entry.name);
            if (links.size() > maxMessagesOfAKind) {
                links.erase(std::prev(links.end()));
                ++moreLinks;
            }
        }
    });
    if (!listed) {
        return platform::unexpected(platform::systemError("open", root, listed.error()));
    }
    for (const std::string& name : links) {
        fleet.problems.push_back(linkProblem(name));
    }
    if (moreLinks > 0) {
        fleet.problems.push_back("... and " + std::to_string(moreLinks) +
                                 " more symbolic links in " + root + ": not followed");
    }
    if (fleet.names->size() == 0 && fleet.problems.empty()) {
        // Most likely not a collector's root at all (a device's own log
        // directory, say): worth saying rather than showing nothing.
        return platform::unexpected(platform::Error{"no device directories in " + root});
    }
    fleet.root = std::move(*rootFd);
    return fleet;
}

}  // namespace history
