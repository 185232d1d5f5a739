/*
 * Names pass through twice: listed() measures each escaped name and records clashing ends, then
 * append() repeats the same shortening and looks its end up. Both must shorten alike, or the
 * lookup misses.
 */
#include "history/views/device_column.hpp"

#include <algorithm>

#include "history/views/display_text.hpp"
#include "history/views/display_width.hpp"

namespace history {

void DeviceColumn::listed(std::string_view name) {
    std::string shown;
    appendDisplayText(name, shown);
    const std::size_t columns = displayWidth(shown);
    widest_ = std::max(widest_, columns);
    if (columns <= cap || tooMany_) {
        return;
    }
    if (ends_.size() >= longNames) {
        tooMany_ = true;
        ends_.clear();
        collided_.clear();
        return;
    }
    std::string end = keepEnd(shown, cap);
    // The same long name listed twice counts as a clash too, and then shows whole.
    if (!ends_.insert(end).second) {
        collided_.insert(std::move(end));
    }
}

std::size_t DeviceColumn::width() const {
    return std::min(widest_, cap);
}

void DeviceColumn::append(std::string_view name, std::string& out) const {
    std::string shown;
    appendDisplayText(name, shown);
    const std::size_t columns = displayWidth(shown);
    if (columns > cap && !tooMany_) {
        std::string end = keepEnd(shown, cap);
        if (!collided_.contains(end)) {
            shown = std::move(end);
        }
    }
    out += shown;
    const std::size_t taken = displayWidth(shown);
    // A name shown whole can exceed width(): 40 columns against 32 adds no spaces, where the
    // unsigned subtraction would wrap.
    out.append(width() > taken ? width() - taken : 0, ' ');
}

}  // namespace history
