// The one way a name in a directory becomes a path: one slash between them,
// and an empty directory never turning the name into one at the root.

#include "platform/path.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(JoinPath, PutsOneSlashBetweenAndNeverReachesTheRootUnasked) {
    const struct {
        std::string_view directory;
        std::string_view name;
        std::string_view path;
    } cases[] = {
        {"/var/log/fleet", "dev-a", "/var/log/fleet/dev-a"},
        {"/var/log/fleet/", "dev-a", "/var/log/fleet/dev-a"},
        {"fleet", "dev-a", "fleet/dev-a"},
        {"/", "etc", "/etc"},
        {".", "lsusb", "./lsusb"},
        {"", "last-heard", "last-heard"},
        {"fleet//", "dev-a", "fleet//dev-a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::joinPath(c.directory, c.name), c.path)
            << '"' << c.directory << "\" \"" << c.name << '"';
    }
}

}  // namespace
