// The log file's write path against the floor it stands on: one write(2) per
// record to a file opened for appending, with and without an fdatasync(2)
// after it (the writer syncs every record), in the same run and on the same
// file system. Records of 120 bytes (a short change) and 4 KiB (a device tree);
// the writer rotates at 5 MiB as installed, so rotations are included. The
// second argument turns compression of the backups on: here a rotation comes
// every few milliseconds instead of every few weeks, so the background pass
// compresses without pause on the other core and contends with the writer for
// memory and the file system; the CPU column counts the writing thread only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"

namespace {

class BenchDir {
public:
    BenchDir() {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base != nullptr ? base : "/tmp") + "/tallowfen-bench-XXXXXX";
        if (::mkdtemp(path_.data()) == nullptr) {
            std::abort();
        }
    }
    ~BenchDir() {
        ::nftw(
            path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); },
            16, FTW_DEPTH | FTW_PHYS);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    [[nodiscard]] std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string record(std::size_t size) {
    const std::string line =
        "\x1b[36mINFO\x1b[0m[2024-03-05T14:07:09+01:00] /:  Bus 001.Port 001: Dev 001, "
        "Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
    std::string out;
    while (out.size() < size) {
        out += line;
    }
    out.resize(size - 1);
    out += '\n';
    return out;
}

void BM_RotatingLogFileWrite(benchmark::State& state) {
    const BenchDir dir;
    const std::string path = dir.file("log.log");
    logging::LogFileSettings settings = logging::installedLogFileSettings;
    settings.filePath = path;
    settings.compressBackups = state.range(1) != 0;
    // The pause a rotation leaves for log shippers is idle time, not work.
    settings.quietSecondsBeforeRotation = 0;
    logging::RotatingLogFile file(settings);
    const std::string bytes = record(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (!file.write(bytes)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    file.waitForBackupPassForTesting();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The floor: one write(2) per record. Every 5 MiB the file is either emptied
// with ftruncate (second argument 0; its dirty pages are dropped before they
// reach the disk) or, like a rotation does, moved aside under a new name and
// replaced by a new file, the previous one deleted (1; the kept file is
// written back to the disk by the kernel, which is the bulk of a rotation's
// cost at this rate of a rotation every few milliseconds). The third
// argument syncs the data after each write (1) or not (0).
void BM_BareAppendWrite(benchmark::State& state) {
    const BenchDir dir;
    const std::string path = dir.file("bare.log");
    const bool moveAside = state.range(1) != 0;
    const bool sync = state.range(2) != 0;
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0644);
    const std::string bytes = record(static_cast<std::size_t>(state.range(0)));
    constexpr long long limit = 5LL * 1024 * 1024;
    long long size = 0;
    int rotations = 0;
    for (auto _ : state) {
        if (size + static_cast<long long>(bytes.size()) > limit) {
            if (moveAside) {
                ::close(fd);
                const std::string aside = dir.file("bare-") + std::to_string(++rotations);
                const std::string previous = dir.file("bare-") + std::to_string(rotations - 1);
                (void)::rename(path.c_str(), aside.c_str());
                ::unlink(previous.c_str());
                fd = ::open(path.c_str(), flags | O_TRUNC, 0644);
            } else if (::ftruncate(fd, 0) != 0) {
                state.SkipWithError("ftruncate failed");
                break;
            }
            size = 0;
        }
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("write failed");
            break;
        }
        if (sync && ::fdatasync(fd) != 0) {
            state.SkipWithError("fdatasync failed");
            break;
        }
        size += n;
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_RotatingLogFileWrite)->ArgsProduct({{120, 4096}, {0, 1}});
BENCHMARK(BM_BareAppendWrite)->ArgsProduct({{120, 4096}, {0, 1}, {0, 1}});

}  // namespace
