#pragma once
// A zone of one offset all year, for the reader's zone in tests: the times
// the tool shows do not depend on the machine that runs them.

#include <cstdint>
#include <optional>

#include "history/model/time_forms.hpp"

namespace testing_support {

inline history::ZoneOffset fixedZone(long offsetSeconds) {
    return [offsetSeconds](std::int64_t) -> std::optional<long> { return offsetSeconds; };
}

}  // namespace testing_support
