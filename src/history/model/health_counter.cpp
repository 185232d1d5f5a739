/*
 * Hands each entry of one device to the summary, then counts the kernel lines of those within the
 * window that the pattern accepts.
 */
#include "history/model/health_counter.hpp"

#include "history/model/kernel_message.hpp"

namespace history {

HealthCounter::HealthCounter(std::string device, TimeFilter window, const MessagePattern* pattern)
    : window_(window), pattern_(pattern), summary_(std::move(device), window) {}

void HealthCounter::add(const Entry& entry) {
    summary_.add(entry);
    if (!window_.contains(entry.time)) {
        return;
    }
    // Entries straight from the reader: every new line is in `added`, none
    // folded into `repeated` (repeat_folder.hpp).
    if (const auto* change = std::get_if<KernelChange>(&entry.what)) {
        for (const std::string& line : change->added) {
            countLine(line);
        }
    } else if (const auto* baseline = std::get_if<KernelBaseline>(&entry.what);
               baseline && baseline->cause == BaselineCause::reboot) {
        // Only a baseline caused by a reboot counts; the lines of one with another cause are
        // passed over.
        for (const std::string& line : baseline->lines) {
            countLine(line);
        }
    }
}

void HealthCounter::countLine(std::string_view line) {
    // Without a pattern each line counts; with one, the stamp is off first, so "^usb" can match.
    if (!pattern_ || pattern_->matches(kernelMessage(line))) {
        ++kernelMatching_;
    }
}

}  // namespace history
