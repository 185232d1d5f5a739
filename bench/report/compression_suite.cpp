// Compressing a full 5 MiB backup: the service's gzip writer in a child of
// the small forker against its floor, a bare zlib loop in a child of the same
// forker (level 6, zlib's own gzip wrapping, 32 KiB buffers for reading and
// writing, nothing else), and beside gzip -6, a peer: wall and CPU time and
// peak memory.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/gzip_writer.hpp"
#include "platform/monotonic_now.hpp"
#include "report/child_sample.hpp"
#include "report/rounds.hpp"
#include "report/sample_text.hpp"
#include "report/scratch.hpp"
#include "report/small_forker.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

namespace report {
namespace {

namespace fs = std::filesystem;
using bench::printRow;
using bench::ratios;

// gzip -6 as a program (fork and exec), its own peak; the service's writer
// in a child of the small forker, as the backup pass runs it in the service's
// own small process (the request: source and target, "" for no target).
ChildSample runGzip(const std::string& source, const std::string& target) {
    return runProgram({"gzip", "-6", "-c", source}, target);
}

// What a forked child does with its target (the request's second string
// starts with it).
constexpr std::string_view writerJob = "writer ";
constexpr std::string_view zlibJob = "zlib ";
constexpr std::string_view idleJob = "idle";

// The floor: the least a program can do to make the same gzip member with
// zlib at the same level and buffer size.
bool bareZlibLoop(int in, int out) {
    constexpr std::size_t size = 32 * 1024;
    static unsigned char input[size];
    static unsigned char output[size];
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const ssize_t got = ::read(in, input, size);
        if (got < 0) {
            return false;
        }
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = input;
        z.avail_in = static_cast<uInt>(got);
        do {
            z.next_out = output;
            z.avail_out = size;
            (void)deflate(&z, flush);
            const auto made = static_cast<ssize_t>(size - z.avail_out);
            if (made > 0 && ::write(out, output, static_cast<std::size_t>(made)) != made) {
                return false;
            }
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return true;
}

}  // namespace

// A child that opens both files and makes the gzip member, with the
// service's writer as the backup pass does ("writer <target>") or with the
// bare loop ("zlib <target>"); "idle" (then it opens <source>.idle) is the
// idle baseline for the writer's extra memory.
int compressionJob(const std::string& source, const std::string& job) {
    const std::string_view request = job;
    const bool idle = request == idleJob;
    const bool writer = request.starts_with(writerJob);
    if (!idle && !writer && !request.starts_with(zlibJob)) {
        return 4;
    }
    const std::string target =
        idle ? source + ".idle"
             : std::string(request.substr(writer ? writerJob.size() : zlibJob.size()));
    auto& files = platform::posixFileSystem();
    auto in = files.open(source, O_RDONLY);
    auto out = files.open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!in || !out) {
        return 2;
    }
    if (writer && !platform::writeGzipMember(files, in->get(), out->get())) {
        return 3;
    }
    if (!idle && !writer && !bareZlibLoop(in->get(), out->get())) {
        return 3;
    }
    return 0;
}

void runCompressionSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    const auto& work = context.work;
    bench::printSection("Compression of a 5 MiB backup");
    const Scratch dir(work);
    const std::string source = (dir.path() / "log-2024-03-05T14-07-09.123.log").string();
    const std::string ours = source + ".gz";
    const std::string theirs = (dir.path() / "gzip.gz").string();
    const std::string floor = (dir.path() / "zlib.gz").string();
    {
        const std::string text = backupLikeText(sizeLimit);
        std::ofstream(source, std::ios::binary) << text;
    }
    struct Case {
        int kind;  // 0 the service's writer, 1 gzip -6, 2 an idle child, 3 the bare loop
        std::vector<ChildSample> samples;
    };
    std::vector<Case> cases{{0, {}}, {1, {}}, {2, {}}, {3, {}}};
    interleave(plan.compressRounds, cases, [&](Case& c) {
        c.samples.push_back(c.kind == 0   ? runForked(source, std::string(writerJob) + ours)
                            : c.kind == 1 ? runGzip(source, theirs)
                            : c.kind == 2 ? runForked(source, std::string(idleJob))
                                          : runForked(source, std::string(zlibJob) + floor));
    });
    const auto column = [&](int kind, double ChildSample::*field) {
        std::vector<double> v;
        for (const auto& s : cases[static_cast<std::size_t>(kind)].samples) {
            v.push_back(s.*field);
        }
        return v;
    };
    printRow("compress_ms_writer", "compress a 5 MiB backup: the service's gzip writer (wall)",
             "ms", column(0, &ChildSample::wallMs));
    printRow("compress_ms_floor",
             "compress a 5 MiB backup: floor, a bare zlib loop at level 6, 32 KiB buffers (wall)",
             "ms", column(3, &ChildSample::wallMs));
    printRow("compress_ms_gzip", "compress a 5 MiB backup: gzip -6 (wall)", "ms",
             column(1, &ChildSample::wallMs));
    printRow("compress_vs_floor_wall", "gzip writer / floor, wall time", "x",
             ratios(column(0, &ChildSample::wallMs), column(3, &ChildSample::wallMs)));
    printRow("compress_vs_floor_cpu", "gzip writer / floor, CPU time", "x",
             ratios(column(0, &ChildSample::cpuMs), column(3, &ChildSample::cpuMs)));
    printRow("compress_vs_gzip_wall", "gzip writer / gzip -6, wall time", "x",
             ratios(column(0, &ChildSample::wallMs), column(1, &ChildSample::wallMs)));
    printRow("compress_vs_gzip_cpu", "gzip writer / gzip -6, CPU time", "x",
             ratios(column(0, &ChildSample::cpuMs), column(1, &ChildSample::cpuMs)));
    printRow("compress_peak_writer", "peak RSS: child running the gzip writer", "KiB",
             column(0, &ChildSample::peakKiB));
    printRow("compress_peak_gzip", "peak RSS: gzip -6 (its own, VmHWM)", "KiB",
             column(1, &ChildSample::peakKiB));
    printRow("compress_peak_idle", "peak RSS: idle child of the small forker (the writer's floor)",
             "KiB", column(2, &ChildSample::peakKiB));
    std::vector<double> extra;
    for (std::size_t i = 0; i < cases[0].samples.size(); ++i) {
        extra.push_back(cases[0].samples[i].peakKiB - cases[2].samples[i].peakKiB);
    }
    printRow("compress_extra_kib", "gzip writer's extra memory (peak over an idle child)", "KiB",
             extra);
    const double oursSize = static_cast<double>(fs::file_size(ours));
    const double theirsSize = static_cast<double>(fs::file_size(theirs));
    const double floorSize = static_cast<double>(fs::file_size(floor));
    printRow("compress_size_vs_floor", "compressed size, gzip writer / floor", "x",
             {oursSize / floorSize});
    printRow("compress_size_vs_gzip", "compressed size, gzip writer / gzip -6", "x",
             {oursSize / theirsSize});
    printRow("compress_ratio", "compressed size / 5 MiB (gzip writer)", "x",
             {oursSize / static_cast<double>(sizeLimit)});
}

}  // namespace report
