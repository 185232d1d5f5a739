// Compresses a 5 MiB backup of log-like text with the service's gzip writer
// and with the `gzip -6` command, alternating, each run in a child process of
// its own, and reports per tool the median wall time, CPU time and peak
// resident memory. The writer's extra memory is its peak over that of an idle
// child forked from the same process. Usage: compress_bench [rounds]

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/gzip_writer.hpp"

// Runs children one at a time and reduces their resource figures to medians. main writes one
// generated text into a fresh temporary directory, and every round uses it as the input of
// runWriter, runGzip and an idle runWriter. Each of these passes its child's pid and start time to
// waitFor, which reaps the child and returns a Sample. The samples gather in three vectors, from
// which column picks one field for median.
extern char** environ;

namespace {

struct Sample {
    double wallMs;
    double cpuMs;
    long peakKiB;
};

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// wait4 reports the usage of this one child, while the peak from getrusage(RUSAGE_CHILDREN) would
// be the largest of all children reaped so far. A child ended by a signal or with a nonzero status
// stops the whole benchmark.
Sample waitFor(pid_t child, std::chrono::steady_clock::time_point start) {
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        (void)std::fprintf(stderr, "child failed\n");
        std::exit(1);
    }
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss};
}

// Forks a child that opens both files and, if asked, compresses one into the
// other.
Sample runWriter(const std::string& source, const std::string& target, bool compress) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither flushes stdio buffers copied from the parent
    // nor runs the parent's exit handlers.
    if (child == 0) {
        auto& fs = platform::posixFileSystem();
        auto in = fs.open(source, O_RDONLY);
        auto out = fs.open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!in || !out) {
            ::_exit(2);
        }
        if (compress && !platform::writeGzipMember(fs, in->get(), out->get())) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    return waitFor(child, start);
}

Sample runGzip(const std::string& source, const std::string& target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The open happens in the child and lands on its standard output, where -c sends the
    // compressed bytes. With -c gzip also keeps the source file, which later rounds read again.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string sourceArg = source;
    char gzip[] = "gzip";
    char level[] = "-6";
    char toStdout[] = "-c";
    char* argv[] = {gzip, level, toStdout, sourceArg.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "gzip", &actions, nullptr, argv, environ) != 0) {
        (void)std::fprintf(stderr, "cannot run gzip\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return waitFor(child, start);
}

std::string logLikeText(std::size_t size) {
    // One snprintf call serves them all, so each must take exactly one unsigned argument.
    const char* messages[] = {
        "usb 1-1.2: new high-speed USB device number %u using dwc_otg",
        "usb 1-1.2: device descriptor read/64, error -%u",
        "EXT4-fs warning (device mmcblk0p2): ext4_dx_add_entry:%u: Directory index full!",
        "brcmfmac: brcmf_cfg80211_scan: scan error (-%u)",
        "/:  Bus 0%u.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M",
        "    |__ Port 1: Dev %u, If 0, Class=Hub, Driver=hub/4p, 480M",
        "under-voltage detected! (0x%05x)",
    };
    std::string out;
    // A fixed seed makes every run compress the same bytes.
    unsigned state = 12345;
    char line[256];
    while (out.size() < size) {
        state = state * 1103515245U + 12345U;
        // The low bits of this generator repeat after few steps (the lowest just alternates), so
        // the bottom eight are dropped.
        const unsigned r = state >> 8;
        // For r = 100 the stamp reads 2024-03-17T04:03:00 (1 + 100 % 28 = 17, 100 % 24 = 4, 100 >>
        // 5 = 3). The message is then index 100 % 7 = 2, the EXT4 one, with 100 >> 3 = 12 filled
        // in.
        int n = std::snprintf(
            line, sizeof line, "\x1b[36mINFO\x1b[0m[2024-03-%02uT%02u:%02u:%02u+01:00] [%5u.%06u] ",
            1 + r % 28, r % 24, (r >> 5) % 60, (r >> 11) % 60, r % 90000, (r * 7) % 1000000);
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                           messages[r % std::size(messages)], (r >> 3) % 4096);
        // Overwrites the terminating null, which append does not need because it is given the
        // length.
        line[n++] = '\n';
        out.append(line, static_cast<std::size_t>(n));
    }
    // The loop can overshoot by part of a line, so the last line may be cut short.
    out.resize(size);
    return out;
}

// Sorts its own copy. An even count gives the upper middle value: {1, 2, 3, 4} has index 4 / 2 =
// 2, so 3. The vector must not be empty, which main ensures by running at least one round.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which max lifts to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base != nullptr ? base : "/tmp") + "/tallowfen-gz-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        return 1;
    }
    const std::string source = dir + "/log-2024-03-05T14-07-09.123.log";
    const std::string ours = source + ".gz";
    const std::string theirs = dir + "/gzip.gz";
    const std::string text = logLikeText(5 * 1024 * 1024);
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return 1;
        }
        ::close(fd);
    }

    std::vector<Sample> writer, gzip, idle;
    for (int i = 0; i < rounds; ++i) {
        writer.push_back(runWriter(source, ours, true));
        gzip.push_back(runGzip(source, theirs));
        idle.push_back(runWriter(source, dir + "/idle", false));
    }
    // field is auto because Sample mixes double and long members; the cast brings both to double
    // for median.
    auto column = [](const std::vector<Sample>& s, auto field) {
        std::vector<double> v;
        v.reserve(s.size());
        for (const auto& x : s) {
            v.push_back(static_cast<double>(x.*field));
        }
        return median(v);
    };
    // Every run truncates its target, so these are the sizes left by the last round.
    struct stat oursStat {
    }, theirsStat{};
    ::stat(ours.c_str(), &oursStat);
    ::stat(theirs.c_str(), &theirsStat);

    std::printf("5 MiB of log-like text, %d rounds, medians\n", rounds);
    std::printf("%-14s %10s %10s %10s %12s\n", "", "wall ms", "cpu ms", "peak KiB", "output B");
    std::printf("%-14s %10.1f %10.1f %10.0f %12lld\n", "gzip writer",
                column(writer, &Sample::wallMs), column(writer, &Sample::cpuMs),
                column(writer, &Sample::peakKiB), static_cast<long long>(oursStat.st_size));
    std::printf("%-14s %10.1f %10.1f %10.0f %12lld\n", "gzip -6", column(gzip, &Sample::wallMs),
                column(gzip, &Sample::cpuMs), column(gzip, &Sample::peakKiB),
                static_cast<long long>(theirsStat.st_size));
    std::printf("%-14s %10.1f %10.1f %10.0f\n", "idle child", column(idle, &Sample::wallMs),
                column(idle, &Sample::cpuMs), column(idle, &Sample::peakKiB));
    // These are ratios of medians, not medians of per-round ratios; above 1 the writer took
    // longer.
    std::printf("time ratio (writer / gzip -6): wall %.2f, cpu %.2f\n",
                column(writer, &Sample::wallMs) / column(gzip, &Sample::wallMs),
                column(writer, &Sample::cpuMs) / column(gzip, &Sample::cpuMs));
    std::printf("writer's extra memory over an idle child: %.0f KiB\n",
                column(writer, &Sample::peakKiB) - column(idle, &Sample::peakKiB));

    ::nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return 0;
}
