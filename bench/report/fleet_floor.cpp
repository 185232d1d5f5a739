/*
 * Reads the files of a directory tree with several threads and returns the content size, the file
 * count and the time taken. The device names are listed first; the threads then claim them one at
 * a time through a shared atomic counter. Each thread has its own buffers and its own tally, and
 * the tallies are added up once all threads have joined. Devices and files that cannot be opened
 * are passed over uncounted, while a root that cannot be listed ends the process.
 */
#include "report/fleet_floor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/monotonic_now.hpp"
#include "sampling.hpp"

namespace report {
namespace {

constexpr std::size_t chunk = 64 * 1024;

struct Tally {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t sum = 0;  // every byte touched
};

// Sums into a local and stores once per block. The total later goes to `bench::keep`, so the work
// on the bytes has a result that is used.
void touch(Tally& tally, const unsigned char* data, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += data[i];
    }
    tally.sum += sum;
    tally.bytes += n;
}

void readFile(int dirFd, const char* name, bool gz, Tally& tally, unsigned char* in,
              unsigned char* out) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    ++tally.files;
    z_stream z{};
    // 15 asks for the largest window, 32 KiB, and the added 16 for a gzip header and trailer
    // instead of zlib's own.
    if (gz && inflateInit2(&z, 15 + 16) != Z_OK) {
        std::abort();
    }
    for (;;) {
        const ssize_t got = ::read(fd, in, chunk);
        if (got <= 0) {
            break;
        }
        if (!gz) {
            touch(tally, in, static_cast<std::size_t>(got));
            continue;
        }
        z.next_in = in;
        z.avail_in = static_cast<uInt>(got);
        int status = Z_OK;
        do {
            z.next_out = out;
            z.avail_out = chunk;
            status = inflate(&z, Z_NO_FLUSH);
            // The chunk less the space left free is what this call produced: with 1,000 bytes
            // free, 64,536 are counted.
            touch(tally, out, chunk - z.avail_out);
        } while (z.avail_out == 0 && status == Z_OK);
        if (status != Z_OK) {
            break;
        }
    }
    if (gz) {
        inflateEnd(&z);
    }
    ::close(fd);
}

void readDevice(int rootFd, const char* device, Tally& tally, unsigned char* in,
                unsigned char* out) {
    const int fd = ::openat(rootFd, device, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    // On success the stream owns the descriptor and closedir closes it; only on failure must it be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        // The type comes with the directory entry, which saves a stat call for each file.
        if (entry->d_type != DT_REG) {
            continue;
        }
        const std::string_view name = entry->d_name;
        readFile(fd, entry->d_name, name.ends_with(".gz"), tally, in, out);
    }
    ::closedir(dir);
}

}  // namespace

FloorRead readFleetFloor(const std::filesystem::path& root, int threads) {
    const auto start = platform::monotonicNow();
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        (void)std::fprintf(stderr, "cannot list %s\n", root.c_str());
        std::exit(1);
    }
    std::vector<std::string> devices;
    while (const dirent* entry = ::readdir(dir)) {
        // The test for a leading dot leaves out "." and "..", and hidden directories with them.
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.') {
            devices.emplace_back(entry->d_name);
        }
    }
    std::atomic<std::size_t> next{0};
    // Sized before the threads start and not resized after, as each thread holds a reference to
    // its element.
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> readers;
    for (auto& tally : tallies) {
        // The threads open devices relative to the root's descriptor, so `dir` must stay open
        // until they have joined.
        readers.emplace_back([&, rootFd = ::dirfd(dir)] {
            std::vector<unsigned char> buffers(2 * chunk);
            // Each index goes to one thread. With five devices and two threads, 0 to 4 are
            // claimed, and the values 5 and 6 end the two loops.
            for (std::size_t i = next++; i < devices.size(); i = next++) {
                readDevice(rootFd, devices[i].c_str(), tally, buffers.data(),
                           buffers.data() + chunk);
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    ::closedir(dir);
    FloorRead read;
    for (const auto& tally : tallies) {
        read.contentBytes += tally.bytes;
        read.files += tally.files;
        bench::keep(tally.sum);
    }
    // Taken after the joins, so listing the root and starting the threads count as well.
    read.seconds = std::chrono::duration<double>(platform::monotonicNow() - start).count();
    return read;
}

}  // namespace report
