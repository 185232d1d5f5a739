#pragma once
// One suite of the performance report: a name to pick it by
// (`perf_report --only <name>,...`), a line saying what it measures, and the
// function that measures it and prints its rows (sampling.hpp's lines). The
// table of every suite, in the order a full run takes them, is `suites()`.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "report/plan.hpp"

namespace report {

struct SuiteContext {
    const Plan& plan;
    std::filesystem::path work;  // scratch directory on the disk measured
    std::filesystem::path kept;  // kept across runs (the fleet's trees)
};

struct Suite {
    std::string_view name;
    std::string_view what;
    void (*run)(const SuiteContext&);
};

std::span<const Suite> suites();

void runFormatterSuite(const SuiteContext& context);
void runWritePathSuite(const SuiteContext& context);
void runCompressionSuite(const SuiteContext& context);
void runProbeSuite(const SuiteContext& context);
void runBackupPassSuite(const SuiteContext& context);
void runRecordGrowthSuite(const SuiteContext& context);
void runFleetSuite(const SuiteContext& context);

// The compression suite's job for the small forker (small_forker.hpp).
int compressionJob(const std::string& source, const std::string& target);

}  // namespace report
