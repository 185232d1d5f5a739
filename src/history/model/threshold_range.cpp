/*
 * Reads a threshold text into two bounds and three flags, then tests values against them. Parsing
 * works from the left: an optional "@", the start before the first colon, the end after it. An
 * open side's flag makes the test pass over that side's number, and "@" turns the verdict round.
 */
#include "history/model/threshold_range.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace history {
namespace {

std::optional<double> number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "10x" is caught by `stop`; it also
    // accepts "inf" and "nan", hence the finite check.
    if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

platform::Result<ThresholdRange> ThresholdRange::parse(std::string_view text) {
    const auto bad = [&](std::string_view why) {
        return platform::unexpected(platform::Error{"not a threshold range: \"" +
                                                    std::string(text) + "\": " + std::string(why)});
    };
    ThresholdRange range;
    range.text_ = std::string(text);
    std::string_view rest = text;
    if (rest.starts_with('@')) {
        range.inside_ = true;
        rest.remove_prefix(1);
    }
    // A second colon stays in the end and fails there as a number: "10:20:30" leaves "20:30".
    const std::size_t colon = rest.find(':');
    std::string_view start = colon == std::string_view::npos ? "" : rest.substr(0, colon);
    const std::string_view end = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
    if (start == "~") {
        range.startless_ = true;
    } else if (!start.empty()) {
        const auto value = number(start);
        if (!value) {
            return bad("its start is not a number");
        }
        range.start_ = *value;
    } else if (colon != std::string_view::npos) {
        return bad("a start is a number or \"~\" (e.g. 10:, ~:10, 10:20, @10:20)");
    }
    if (end.empty()) {
        if (colon == std::string_view::npos) {
            return bad("empty (e.g. 10, 10:, ~:10, 10:20, @10:20)");
        }
        range.endless_ = true;
    } else {
        const auto value = number(end);
        if (!value) {
            return bad("its end is not a number");
        }
        range.end_ = *value;
    }
    // Without a colon the start is still 0, so "-5" is refused here as 0 to -5; equal ends pass.
    if (!range.startless_ && !range.endless_ && range.start_ > range.end_) {
        return bad("its start is above its end");
    }
    return range;
}

bool ThresholdRange::alerts(double value) const {
    const bool within = (startless_ || value >= start_) && (endless_ || value <= end_);
    return inside_ ? within : !within;
}

}  // namespace history
