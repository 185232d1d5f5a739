// The service's gzip writer as a program of its own, for the compression
// suite: `gzip_writer_run SOURCE TARGET` compresses SOURCE into TARGET as the
// backup pass does; with --idle first it only opens both files. Started with
// exec like gzip, it is measured as the small process the service is, not
// as a copy of the report program.

#include <fcntl.h>

#include <string_view>

#include "platform/file_system.hpp"
#include "platform/gzip_writer.hpp"

int main(int argc, char** argv) {
    const bool idle = argc == 4 && std::string_view(argv[1]) == "--idle";
    if (argc != 3 && !idle) {
        return 2;
    }
    auto& files = platform::posixFileSystem();
    auto in = files.open(argv[argc - 2], O_RDONLY);
    auto out = files.open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !out) {
        return 2;
    }
    if (!idle && !platform::writeGzipMember(files, in->get(), out->get())) {
        return 3;
    }
    return 0;
}
