#pragma once
// A threshold as monitoring plugins write one: the range of values that are
// fine, and any value outside it raises the alert.
//   10      0 to 10: alert below 0 or above 10
//   10:     10 and above: alert below 10
//   ~:10    anything up to 10: alert above 10
//   10:20   10 to 20: alert outside
//   @10:20  alert inside 10 to 20, both ends included
// Ends are decimal numbers, possibly negative or with a fraction; an end
// left out reaches infinity (the start, with "~").

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace history {

class ThresholdRange {
public:
    // Fails, saying why, on a text that is not a range.
    static platform::Result<ThresholdRange> parse(std::string_view text);

    [[nodiscard]] bool alerts(double value) const;
    // As given: performance data repeats thresholds in this form.
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
    double start_ = 0;
    double end_ = 0;
    bool startless_ = false;
    bool endless_ = false;
    bool inside_ = false;
};

}  // namespace history
