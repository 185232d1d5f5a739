#pragma once
// Timed bursts of the record layout: `count` formattings of one record, or
// `count` copies of its finished bytes (one allocation and a memcpy), and
// the formatting time per record for a given record size.

#include <cstddef>
#include <string>
#include <vector>

#include "logging/log_record.hpp"
#include "logging/text_formatter.hpp"

namespace report {

double formatBurst(const logging::TextFormatter& formatter, const logging::LogRecord& record,
                   int count);
double copyBurst(const std::string& bytes, int count);

// Nanoseconds per record of `bytes`, `rounds` samples of about
// `sampleSeconds` each.
std::vector<double> formatNanoseconds(std::size_t bytes, int rounds, double sampleSeconds);

}  // namespace report
