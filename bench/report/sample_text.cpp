/*
 * Makes the text the report measures with. A seeded generator strings together lines from a table,
 * and the other two functions give that text a length and pass it through the service's formatter.
 * The generated text and the backup depend on their arguments alone, while a payload's record is
 * formatted with the current time.
 */
#include "report/sample_text.hpp"

#include <array>
#include <chrono>
#include <cstdio>

#include "logging/text_formatter.hpp"
#include "platform/wall_clock_now.hpp"

namespace report {

using logging::LogLevel;

std::string probeLikeText(std::size_t size, unsigned seed) {
    static constexpr std::array<const char*, 8> lines{
        "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n",
        "    |__ Port 1: Dev %u, If 0, Class=Hub, Driver=hub/4p, 480M\n",
        "        |__ Port %u: Dev 3, If 0, Class=Vendor Specific Class, Driver=lan78xx, 480M\n",
        "        |__ Port %u: Dev 4, If 1, Class=Human Interface Device, Driver=usbhid, 12M\n",
        "[%6u.123456] usb 1-1.2: device descriptor read/64, error -71\n",
        "[%6u.654321] EXT4-fs warning (device mmcblk0p2): ext4_dx_add_entry: Directory index "
        "full!\n",
        "[%6u.000042] brcmfmac: brcmf_cfg80211_scan: scan error (-110)\n",
        "[%6u.500000] hwmon hwmon1: Undervoltage detected!\n",
    };
    std::string out;
    unsigned state = seed * 2654435761U + 1U;
    char line[160];
    while (out.size() < size) {
        state = state * 1103515245U + 12345U;
        // Bit 0 of this generator's state merely alternates, so the low eight bits are dropped
        // before a remainder picks the line.
        const unsigned r = state >> 8;
        // snprintf returns the untruncated length, so each line, with up to five digits filled in,
        // must stay under 160 characters or the append would read past the buffer.
        const int n = std::snprintf(line, sizeof line, lines[r % lines.size()], r % 100000);
        out.append(line, static_cast<std::size_t>(n));
    }
    out.resize(size);
    return out;
}

Payload payloadOf(std::size_t bytes) {
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    std::string message = probeLikeText(bytes, 7);
    // What the layout adds is measured by formatting once: if it were 100 bytes, a 1000-byte
    // record would get a 900-byte message.
    const std::size_t overhead =
        formatter.format({LogLevel::info, platform::wallClockNow(), message}).size() -
        message.size();
    message.resize(bytes > overhead + logging::messageFieldWidth ? bytes - overhead
                                                                 : logging::messageFieldWidth);
    message.back() = '.';
    std::string record = formatter.format({LogLevel::info, platform::wallClockNow(), message});
    return {std::move(message), std::move(record)};
}

std::string backupLikeText(std::size_t size) {
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    auto time = std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 56};
    std::string out;
    for (unsigned i = 0; out.size() < size; ++i) {
        // Every third record is short, 300 to 540 bytes, the others 1500 to 4500: i = 0, 1, 2
        // gives 300, 1800, 2100.
        const std::size_t length = i % 3 == 0 ? 300 + (i % 7) * 40 : 1500 + (i % 11) * 300;
        const std::string message = probeLikeText(length, i);
        out += formatter.format({LogLevel::info, time, message});
        time += std::chrono::seconds{900 * (1 + i % 5)};
    }
    out.resize(size);
    return out;
}

}  // namespace report
