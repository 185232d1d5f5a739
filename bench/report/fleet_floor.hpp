#pragma once
// The floor of reading a collector tree: every file of every device directory
// read once, by two threads taking the devices in turn: list the root and
// each device directory, open each regular file, read it through, inflate a
// ".gz" one, and touch every byte of the content. No parsing, no ordering,
// no output: what no reader of the same files can do without.

#include <cstdint>
#include <filesystem>

namespace report {

struct FloorRead {
    double seconds = 0;
    std::uint64_t contentBytes = 0;  // read and inflated
    std::uint64_t files = 0;
};

FloorRead readFleetFloor(const std::filesystem::path& root, int threads = 2);

}  // namespace report
