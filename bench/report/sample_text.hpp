#pragma once
// What the report writes, compresses and reads: text like the probes'
// outputs, records of a given size as the service lays them out, and a full
// backup's worth of records.

#include <cstddef>
#include <string>

#include "logging/settings.hpp"

namespace report {

// The log file's size limit in bytes, as installed.
inline constexpr std::size_t sizeLimit =
    std::size_t{logging::installedLogFileSettings.sizeLimitMegabytes} * 1024 * 1024;

// `size` bytes of lines like a USB tree's and a page of kernel warnings',
// the same for the same seed.
std::string probeLikeText(std::size_t size, unsigned seed);

// A message whose finished record, as the service lays it out, is `bytes`
// long (at least the layout's own length), and that record.
struct Payload {
    std::string message;
    std::string record;
};

Payload payloadOf(std::size_t bytes);

// A full backup as the service leaves it: records made by its formatter,
// a changed USB tree or a new page of kernel warnings each, an hour or so
// apart.
std::string backupLikeText(std::size_t size);

}  // namespace report
