#pragma once
// How much each suite of the report measures: the full run's rounds and
// sizes, or the smoke run's, the least work that still goes through every
// path of the report and its script.

#include <cstddef>
#include <vector>

namespace report {

struct Plan {
    int formatRounds;
    int writeRounds;
    int growthRounds;
    int compressRounds;
    int spawnRounds;
    int passRounds;
    int backupRounds;
    int fleetRounds;
    int fleetViewRounds;   // the other views' peaks, at the largest trees
    double sampleSeconds;  // aim for one timed sample
    std::vector<std::size_t> writeSizes;
    std::vector<std::size_t> growthSizes;
    std::vector<int> backupCounts;
    std::vector<int> fleetDevices;  // collector trees, smallest first
    // From this size on, the summary's and the warnings' peaks are measured
    // too (the timeline's is measured at every size).
    int fleetViewsFrom;
};

inline const Plan fullPlan{
    .formatRounds = 31,
    .writeRounds = 9,
    .growthRounds = 5,
    .compressRounds = 9,
    .spawnRounds = 101,
    .passRounds = 21,
    .backupRounds = 7,
    .fleetRounds = 5,
    .fleetViewRounds = 3,
    .sampleSeconds = 0.1,
    .writeSizes = {120, 4096},
    .growthSizes = {100, 1024, 4096, 16384, 65536, 262144, 1048576, 4194304},
    .backupCounts = {10, 100, 1000, 10000},
    .fleetDevices = {1000, 10000, 100000, 1000000},
    .fleetViewsFrom = 100000,
};

inline const Plan smokePlan{
    .formatRounds = 2,
    .writeRounds = 1,
    .growthRounds = 1,
    .compressRounds = 1,
    .spawnRounds = 2,
    .passRounds = 1,
    .backupRounds = 1,
    .fleetRounds = 1,
    .fleetViewRounds = 1,
    .sampleSeconds = 0.002,
    .writeSizes = {120},
    .growthSizes = {100, 4194304},
    .backupCounts = {10, 100},
    .fleetDevices = {10, 100},
    .fleetViewsFrom = 100,
};

}  // namespace report
