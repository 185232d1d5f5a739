// Feeds any bytes to the local time's reading of a zone, as a compiled zone
// file and as a POSIX rule, and converts instants across the whole range in
// it: a damaged /etc/localtime or an odd TZ must give some time of day,
// never a crash, a read past the data or a field out of its range (a second
// may read 61, as the C library gives it, where a damaged file lists two leap
// seconds in a row).
//
// Input: 1 byte choosing how the rest is read (even: a zone file, odd: a
// rule), 8 bytes of an instant, the rest the zone.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/local_time.hpp"

namespace {

void check(const std::optional<platform::LocalTime>& local) {
    if (!local) {
        return;
    }
    const bool inRange = local->month >= 1 && local->month <= 12 && local->day >= 1 &&
                         local->day <= 31 && local->hour >= 0 && local->hour <= 23 &&
                         local->minute >= 0 && local->minute <= 59 && local->second >= 0 &&
                         local->second <= 61;
    if (!inRange) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    const bool rule = (data[0] & 1) != 0;
    std::int64_t given = 0;
    std::memcpy(&given, data + 1, sizeof given);
    const std::string_view zone(reinterpret_cast<const char*>(data + 9), size - 9);
    for (const std::int64_t t :
         {given, std::int64_t{0}, std::int64_t{1767225600}, std::int64_t{-2208988800},
          std::int64_t{4102444800}, std::int64_t{1} << 40, -(std::int64_t{1} << 40)}) {
        check(rule ? platform::localTimeInRule(zone, t) : platform::localTimeInZoneFile(zone, t));
    }
    return 0;
}
