#pragma once
// The ways of writing a record that the write path is set beside: the
// service's logger and log file, a bare write(2) with and without fdatasync,
// and spdlog's rotating sink with and without a sync; and their cost per
// record, rotations included, measured in rounds.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "report/plan.hpp"

namespace report {

enum class Way { service, bareSynced, bare, spdlogSynced, spdlog };

// The way's name in row keys.
const char* nameOf(Way way);

struct WayResult {
    Way way;
    int count = 0;                  // records per burst of a steady sample; 0: every record rotates
    std::vector<double> perRecord;  // amortised seconds, rotations included
    std::vector<double> rotation;   // seconds of the rotating record
};

// `rounds` samples of each way for records of `bytes`, in scratch
// directories under `work`.
std::vector<WayResult> measureWays(const std::vector<Way>& ways, std::size_t bytes, int rounds,
                                   const Plan& plan, const std::filesystem::path& work);

const WayResult& resultOf(const std::vector<WayResult>& results, Way way);

}  // namespace report
