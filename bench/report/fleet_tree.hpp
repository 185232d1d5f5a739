#pragma once
// A synthetic collector tree for the fleet suite: <root>/<device>/log.log for
// every device, and for 15 % of them an older part of the records in one
// compressed backup beside it (log-<time>.000.log.gz), as the collector's
// rotation leaves them. The records are the service's layout without the
// colour sequences, a day of one device each, about 2.1 KB on average: the
// start-up record and the two baselines, then some of: a USB stick plugged
// and pulled again, a new kernel warning, a restart of the service. The
// devices are boards of a few kinds (USB trees of real boards as usbutils 014
// of Debian 12 and usbutils 018 of Debian 13 print them, half the fleet
// each) with lists of kernel warnings as real boards print them.
//
// A tree is generated once and kept: `fleetTree` reuses the one under
// `cache` when its stamp says it was made by this generator for that many
// devices.

#include <cstdint>
#include <filesystem>
#include <string>

namespace report {

struct FleetTree {
    std::filesystem::path root;
    int devices = 0;
    std::uint64_t recordBytes = 0;  // of records, uncompressed
    std::uint64_t fileBytes = 0;    // on disk, backups compressed
    int withBackup = 0;             // devices with a compressed backup
};

std::string fleetDeviceName(int device);

FleetTree fleetTree(const std::filesystem::path& cache, int devices);

}  // namespace report
