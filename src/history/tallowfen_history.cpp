// tallowfen-history: what changed in the USB tree and the kernel's warnings,
// and when, read from the service's log and its backup. Reads only.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "history/allocator_settings.hpp"
#include "history/history_tool.hpp"
#include "platform/file_system.hpp"
#include "platform/memory_reserve.hpp"

namespace {

// All of `text` to `fd`; false when a write fails.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    history::applyAllocatorSettings();
    // Out of memory, the readers stop taking devices and what was read is
    // shown; should it run out again, this is said and the tool ends.
    platform::holdMemoryReserve(std::size_t{4} << 20,
                                "tallowfen-history: out of memory: the output stops here\n");
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    // Colour only for a person at a terminal, and never when NO_COLOR is set
    // to anything but the empty string.
    const char* noColor = std::getenv("NO_COLOR");
    history::ToolIo io{platform::posixFileSystem()};
    io.colour = ::isatty(STDOUT_FILENO) == 1 && (noColor == nullptr || noColor[0] == '\0');
    // The history goes out as it is read; the first failed write ends the
    // writing and is reported after the messages.
    int writeError = 0;
    const auto writeOut = [&writeError](std::string& out) {
        if (writeError == 0 && !writeAll(STDOUT_FILENO, out)) {
            writeError = errno;
        }
        out.clear();
    };
    io.drain = writeOut;
    int status = history::runHistoryTool(args, io);
    writeOut(io.out);
    writeAll(STDERR_FILENO, io.err);
    if (writeError != 0) {
        const std::string text = std::string("tallowfen-history: write standard output: ") +
                                 std::strerror(writeError) + "\n";
        writeAll(STDERR_FILENO, text);
        status = 1;
    }
    return status;
}
