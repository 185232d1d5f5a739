/*
 * Turns one device's entries into running counts, and judges from a last-heard time whether it is
 * silent. The last start and the attached devices are overwritten whatever the entry's time, so
 * the latest one added stands; the tallies grow only for entries inside the window.
 */
#include "history/model/summary_counter.hpp"

#include <type_traits>
#include <variant>

#include "history/records/rfc3339.hpp"

namespace history {

void SummaryCounter::add(const Entry& entry) {
    const bool inWindow = window_.contains(entry.time);
    std::visit(
        [&](const auto& what) {
            using Kind = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<Kind, Restart>) {
                row_.lastStart = entry.time;
                row_.lastStartStamp = entry.stamp;
            } else if constexpr (std::is_same_v<Kind, UsbBaseline>) {
                row_.usbDevices = countDevices(what.devices).devices;
            } else if constexpr (std::is_same_v<Kind, UsbChange>) {
                // The change carries the total after it, so the count holds even when earlier
                // changes lie outside the window.
                row_.usbDevices = what.attached.devices;
                if (inWindow) {
                    row_.usbAdded += countDevices(what.added).devices;
                    row_.usbRemoved += countDevices(what.removed).devices;
                }
            } else if constexpr (std::is_same_v<Kind, UsbProbeFailed>) {
                if (inWindow) {
                    row_.probeFailures += what.count;
                }
            } else if constexpr (std::is_same_v<Kind, KernelBaseline>) {
                // Other baselines have no earlier list to compare with, so their lines cannot be
                // called new.
                if (inWindow && what.cause == BaselineCause::reboot) {
                    row_.kernelNew += what.lines.size();
                }
            } else if constexpr (std::is_same_v<Kind, KernelChange>) {
                if (inWindow) {
                    row_.kernelNew += what.added.size();
                }
            }
        },
        entry.what);
}

Silence silenceAt(std::optional<std::chrono::sys_seconds> lastHeard, std::chrono::sys_seconds now) {
    if (!lastHeard) {
        return {};
    }
    // 200 s ahead passes and gives a negative age below, so not silent; 301 s ahead gives no
    // verdict.
    if (*lastHeard - now > silentMargin) {
        return {std::nullopt, "last heard at " + formatUtc(*lastHeard) +
                                  ", later than now: a clock was wrong when it was written; "
                                  "whether the device is silent is not told"};
    }
    // Exactly 2100 s is not yet silent.
    return {now - *lastHeard > silentAfter, std::nullopt};
}

}  // namespace history
