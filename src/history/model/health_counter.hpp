#pragma once
// What the monitoring views (--check, --prometheus) count of one device:
// the summary's row (summary_counter.hpp) and, of the kernel lines new
// within the window (the lines a summary counts as `kernelNew`), how many
// say a message that matches the pattern, or all of them without one.
// Counts only: memory stays the same however long the log is.

#include <cstddef>
#include <string>

#include "history/model/entry.hpp"
#include "history/model/message_pattern.hpp"
#include "history/model/summary_counter.hpp"
#include "history/model/time_filter.hpp"

namespace history {

class HealthCounter {
public:
    // `pattern` may be null; when not, it outlives the counter.
    HealthCounter(std::string device, TimeFilter window, const MessagePattern* pattern);
    void add(const Entry& entry);

    SummaryRow& row() { return summary_.row(); }
    [[nodiscard]] std::size_t kernelMatching() const { return kernelMatching_; }

private:
    void countLine(std::string_view line);

    TimeFilter window_;
    const MessagePattern* pattern_;
    SummaryCounter summary_;
    std::size_t kernelMatching_ = 0;
};

}  // namespace history
