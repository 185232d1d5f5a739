// The measurements behind scripts/bench: each suite (suite.hpp) takes its
// samples in rounds, the compared cases interleaved within every round
// (their order reversed on odd rounds), and each ratio is taken per round.
// Output: the tab-separated lines of sampling.hpp, each suite's preceded by
// "suite <name>", read by scripts/bench.
//
// Usage: perf_report <scratch directory> [--smoke] [--only NAME[,NAME...]]
//        perf_report --list
// The scratch directory should be on the file system the log would live on:
// on a tmpfs fdatasync costs nothing. --smoke takes every path once with
// tiny counts; --only runs the suites named, in the order of the full run.
// What is worth keeping for later runs (the fleet's trees) goes to
// <scratch directory>/kept, the rest is removed at the end.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "report/names.hpp"
#include "report/small_forker.hpp"
#include "report/suite.hpp"

namespace {

int usage() {
    (void)std::fprintf(stderr,
                       "usage: perf_report <scratch directory> [--smoke] [--only NAME[,NAME...]]\n"
                       "       perf_report --list\n");
    return 2;
}

bool known(std::string_view name) {
    return std::ranges::any_of(report::suites(),
                               [&](const report::Suite& s) { return s.name == name; });
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything grows this process.
    report::startSmallForker(&report::compressionJob);
    std::string scratch;
    bool smoke = false;
    bool only = false;
    std::set<std::string, std::less<>> picked;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--list") {
            for (const auto& suite : report::suites()) {
                std::printf("%.*s\t%.*s\n", static_cast<int>(suite.name.size()), suite.name.data(),
                            static_cast<int>(suite.what.size()), suite.what.data());
            }
            return 0;
        }
        if (arg == "--smoke") {
            smoke = true;
        } else if (arg == "--only" && i + 1 < argc) {
            only = true;
            std::string_view list = argv[++i];
            while (!list.empty()) {
                const std::size_t comma = std::min(list.find(','), list.size());
                const std::string_view name = list.substr(0, comma);
                if (!known(name)) {
                    (void)std::fprintf(stderr, "perf_report: no suite named \"%.*s\" (--list)\n",
                                       static_cast<int>(name.size()), name.data());
                    return 2;
                }
                picked.emplace(name);
                list.remove_prefix(std::min(comma + 1, list.size()));
            }
        } else if (scratch.empty() && !arg.starts_with("--")) {
            scratch = arg;
        } else {
            return usage();
        }
    }
    if (scratch.empty()) {
        return usage();
    }
    // The service's records carry local time; a fixed zone keeps runs alike.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const report::SuiteContext context{
        smoke ? report::smokePlan : report::fullPlan,
        std::filesystem::path(scratch) / report::numbered("perf-report-", ::getpid()),
        std::filesystem::path(scratch) / "kept"};
    std::filesystem::create_directories(context.work);
    for (const auto& suite : report::suites()) {
        if (only && !picked.contains(suite.name)) {
            continue;
        }
        std::printf("suite\t%.*s\n", static_cast<int>(suite.name.size()), suite.name.data());
        (void)std::fflush(stdout);
        suite.run(context);
    }
    std::filesystem::remove_all(context.work);
    return 0;
}
