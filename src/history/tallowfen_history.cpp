// tallowfen-history: what changed in the USB tree and the kernel's warnings,
// and when, read from the service's log and its backup. Reads only.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "history/allocator_settings.hpp"
#include "history/history_tool.hpp"
#include "platform/file_system.hpp"
#include "platform/memory_reserve.hpp"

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
    platform::FileSystem& fs = platform::posixFileSystem();
    history::ToolIo io{fs};
    io.colour = ::isatty(STDOUT_FILENO) == 1 && (noColor == nullptr || noColor[0] == '\0');
    // The history goes out as it is read; the first failed write ends the
    // writing and is reported after the messages.
    int writeError = 0;
    const auto writeOut = [&fs, &writeError](std::string& out) {
        if (writeError == 0) {
            if (auto wrote = fs.writeAll(STDOUT_FILENO, out.data(), out.size()); !wrote) {
                writeError = wrote.error();
            }
        }
        out.clear();
    };
    io.drain = writeOut;
    // -f waits between looks at the logs until SIGINT or SIGTERM, which then
    // end it with status 0 once what was read is written. They are taken so
    // only from the first wait on: before it, as when not following, they
    // end the tool at once.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    bool taken = false;
    io.wait = [&](std::chrono::milliseconds pause) {
        if (!taken) {
            pthread_sigmask(SIG_BLOCK, &stop, nullptr);
            taken = true;
        }
        if (writeError != 0) {
            return false;  // nowhere left to show anything
        }
        const timespec wait{static_cast<time_t>(pause.count() / 1000),
                            static_cast<long>(pause.count() % 1000) * 1000000};
        // EAGAIN: the pause ended; EINTR: another signal came.
        return sigtimedwait(&stop, nullptr, &wait) < 0;
    };
    int status = history::runHistoryTool(args, io);
    writeOut(io.out);
    // A failed write to standard error goes unreported: there is nowhere
    // left to report it.
    (void)fs.writeAll(STDERR_FILENO, io.err.data(), io.err.size());
    if (writeError != 0) {
        const std::string text = std::string("tallowfen-history: write standard output: ") +
                                 std::strerror(writeError) + "\n";
        (void)fs.writeAll(STDERR_FILENO, text.data(), text.size());
        status = 1;
    }
    return status;
}
