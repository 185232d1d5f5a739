// Compressing a full 5 MiB backup: the service's gzip writer against gzip -6,
// each a program of its own: wall and CPU time and peak memory.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/gzip_writer.hpp"
#include "platform/monotonic_now.hpp"
#include "report/child_sample.hpp"
#include "report/rounds.hpp"
#include "report/sample_text.hpp"
#include "report/scratch.hpp"
#include "report/suite.hpp"
#include "sampling.hpp"

#ifndef TALLOWFEN_GZIP_WRITER_BINARY
#error "TALLOWFEN_GZIP_WRITER_BINARY names the program that runs the gzip writer"
#endif

namespace report {
namespace {

namespace fs = std::filesystem;
using bench::printRow;
using bench::ratios;

// Each side a program started with exec: the service's gzip writer
// (gzip_writer_run, the backup pass's call alone), gzip -6, and the writer's
// program only opening both files, the floor of its memory. A child forked
// from here and compressing in the copy would pay for this process's memory
// (copied page tables, copy-on-write faults, a larger exit), which grows with
// the suites run before and which the service never pays.
ChildSample runWriter(const std::string& source, const std::string& target, bool compress) {
    std::vector<std::string> argv{TALLOWFEN_GZIP_WRITER_BINARY};
    if (!compress) {
        argv.emplace_back("--idle");
    }
    argv.push_back(source);
    argv.push_back(target);
    return runProgram(argv);
}

ChildSample runGzip(const std::string& source, const std::string& target) {
    return runProgram({"gzip", "-6", "-c", source}, target);
}

// A full backup as the service leaves it: records made by its formatter,
// a changed USB tree or a new page of kernel warnings each, an hour or so
}  // namespace

void runCompressionSuite(const SuiteContext& context) {
    const Plan& plan = context.plan;
    const auto& work = context.work;
    bench::printSection("Compression of a 5 MiB backup");
    const Scratch dir(work);
    const std::string source = (dir.path() / "log-2024-03-05T14-07-09.123.log").string();
    const std::string ours = source + ".gz";
    const std::string theirs = (dir.path() / "gzip.gz").string();
    {
        const std::string text = backupLikeText(sizeLimit);
        std::ofstream(source, std::ios::binary) << text;
    }
    struct Case {
        int kind;  // 0 the service's writer, 1 gzip -6, 2 an idle child
        std::vector<ChildSample> samples;
    };
    std::vector<Case> cases{{0, {}}, {1, {}}, {2, {}}};
    interleave(plan.compressRounds, cases, [&](Case& c) {
        c.samples.push_back(c.kind == 0 ? runWriter(source, ours, true)
                            : c.kind == 1
                                ? runGzip(source, theirs)
                                : runWriter(source, (dir.path() / "idle").string(), false));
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
    printRow("compress_ms_gzip", "compress a 5 MiB backup: gzip -6 (wall)", "ms",
             column(1, &ChildSample::wallMs));
    printRow("compress_vs_gzip_wall", "gzip writer / gzip -6, wall time", "x",
             ratios(column(0, &ChildSample::wallMs), column(1, &ChildSample::wallMs)));
    printRow("compress_vs_gzip_cpu", "gzip writer / gzip -6, CPU time", "x",
             ratios(column(0, &ChildSample::cpuMs), column(1, &ChildSample::cpuMs)));
    printRow("compress_peak_writer", "peak RSS: child running the gzip writer", "KiB",
             column(0, &ChildSample::peakKiB));
    printRow("compress_peak_gzip", "peak RSS: gzip -6", "KiB", column(1, &ChildSample::peakKiB));
    printRow("compress_peak_idle", "peak RSS: idle child (the floor of both)", "KiB",
             column(2, &ChildSample::peakKiB));
    std::vector<double> extra;
    for (std::size_t i = 0; i < cases[0].samples.size(); ++i) {
        extra.push_back(cases[0].samples[i].peakKiB - cases[2].samples[i].peakKiB);
    }
    printRow("compress_extra_kib", "gzip writer's extra memory (peak over an idle child)", "KiB",
             extra);
    const double oursSize = static_cast<double>(fs::file_size(ours));
    const double theirsSize = static_cast<double>(fs::file_size(theirs));
    printRow("compress_size_vs_gzip", "compressed size, gzip writer / gzip -6", "x",
             {oursSize / theirsSize});
    printRow("compress_ratio", "compressed size / 5 MiB (gzip writer)", "x",
             {oursSize / static_cast<double>(sizeLimit)});
}

}  // namespace report
