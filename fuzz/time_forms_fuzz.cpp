// Feeds any bytes to the reading of --since/--until, with `now` taken from
// the input, in UTC and in a zone with summer time: whatever an operator
// types must give an instant or a refusal, never a crash, an overflow or an
// instant that its own formatting cannot show.
//
// Input: 8 bytes of `now` in seconds, the rest the text.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "history/model/time_forms.hpp"
#include "platform/local_time.hpp"

namespace {

// Central Europe's rule: forms without a zone cross a gap and an overlap.
std::optional<long> summerTimeZone(std::int64_t seconds) {
    const auto local = platform::localTimeInRule("CET-1CEST,M3.5.0,M10.5.0/3", seconds);
    if (!local) {
        return std::nullopt;
    }
    return local->offset;
}

void check(const std::optional<history::Instant>& instant) {
    if (!instant) {
        return;
    }
    // Every instant the tool accepts lies well inside what a record's stamp
    // and the UTC form can show.
    constexpr std::int64_t tenThousandYears = 10'000LL * 366 * 86'400;
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    if (seconds > 4 * tenThousandYears || seconds < -4 * tenThousandYears) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::int64_t nowSeconds = 0;
    std::memcpy(&nowSeconds, data, sizeof nowSeconds);
    // A machine's clock within a few thousand years of the epoch.
    nowSeconds %= 100'000LL * 86'400;
    const history::Instant now{std::chrono::seconds(nowSeconds)};
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
    check(history::parseTimeForm(text, {now, history::utcZone()}));
    check(history::parseTimeForm(text, {now, summerTimeZone}));
    return 0;
}
