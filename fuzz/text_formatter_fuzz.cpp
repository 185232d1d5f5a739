// Feeds any bytes, any level and any instant to the record layout and checks
// it against a second, independent reading of the rules: every byte of the
// message is kept in place, and the fill matches a code-point count made by
// decoding each sequence to its value and checking the value's range.
//
// Input: 4 bytes level, 8 bytes nanoseconds since the epoch, 1 byte choosing
// the zone, the rest the message.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "logging/text_formatter.hpp"

namespace {

// Decodes the sequence at `s` into its value; returns its length when it is
// the shortest encoding of a scalar value, 0 otherwise.
std::size_t decodedLength(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (b(0) < 0x80) {
        return 1;
    } else if ((b(0) & 0xE0) == 0xC0) {
        length = 2;
        value = b(0) & 0x1F;
    } else if ((b(0) & 0xF0) == 0xE0) {
        length = 3;
        value = b(0) & 0x0F;
    } else if ((b(0) & 0xF8) == 0xF0) {
        length = 4;
        value = b(0) & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (b(i) & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

std::size_t independentCount(std::string_view s) {
    std::size_t count = 0;
    while (!s.empty()) {
        const std::size_t n = decodedLength(s);
        s.remove_prefix(n == 0 ? 1 : n);
        ++count;
    }
    return count;
}

const char* const zones[] = {"UTC0", "<-05>5", "<+0530>-5:30", "CET-1CEST,M3.5.0,M10.5.0/3",
                             "<-0930>9:30"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 13) {
        return 0;
    }
    std::uint32_t level = 0;
    std::int64_t nanos = 0;
    std::memcpy(&level, data, 4);
    std::memcpy(&nanos, data + 4, 8);
    ::setenv("TZ", zones[data[12] % (sizeof zones / sizeof zones[0])], 1);
    ::tzset();
    const std::string_view message(reinterpret_cast<const char*>(data + 13), size - 13);

    const std::chrono::system_clock::time_point time{std::chrono::nanoseconds(nanos)};
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    const std::string out = formatter.format({logging::LogLevel{level}, time, message});

    char stamp[48];
    const std::size_t stampSize = logging::formatTimestamp(time, stamp);
    const std::size_t prefix = 13 + 2 + stampSize + 1;
    std::string_view kept = message;
    if (!kept.empty() && kept.back() == '\n') {
        kept.remove_suffix(1);
    }
    const std::size_t count = independentCount(kept);
    const std::size_t fill = count < 44 ? 44 - count : 0;

    if (out.size() != prefix + kept.size() + fill + 2 || out.compare(0, 2, "\x1b[") != 0 ||
        out.compare(9, 4, "\x1b[0m") != 0 || out.compare(13, 1, "[") != 0 ||
        out.compare(14, stampSize, stamp, stampSize) != 0 ||
        out.compare(prefix - 2, 2, "] ") != 0 || out.compare(prefix, kept.size(), kept) != 0 ||
        out.find_first_not_of(' ', prefix + kept.size()) != out.size() - 1 || out.back() != '\n') {
        std::abort();
    }
    return 0;
}
