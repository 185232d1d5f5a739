/*
 * Decides whether an entry is shown and cuts its payload down to what was asked for. The kind is
 * tested first, so an entry of an unwanted kind is refused untouched. A device selection then
 * narrows USB baselines and changes, and a message pattern narrows kernel ones, in place. The size
 * before the cut is recorded on the entry, and one left with nothing is refused.
 */
#include "history/model/entry_filter.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "history/model/kernel_message.hpp"

namespace history {
namespace {

std::size_t countNonBus(const std::vector<UsbDevice>& devices) {
    return static_cast<std::size_t>(
        std::ranges::count_if(devices, [](const UsbDevice& device) { return !device.bus; }));
}

// Keeps the selected devices; returns how many devices (buses aside) there were.
std::size_t keepSelected(const UsbSelection& usb, std::vector<UsbDevice>& devices) {
    // Counted ahead of the erase, which destroys the number: 2 buses and 5 devices give 5, however
    // few are kept.
    const std::size_t before = countNonBus(devices);
    std::erase_if(devices, [&usb](const UsbDevice& device) { return !usb.picks(device); });
    return before;
}

std::size_t keepMatching(const MessagePattern& pattern, std::vector<std::string>& lines) {
    const std::size_t before = lines.size();
    std::erase_if(lines, [&pattern](const std::string& line) {
        return !pattern.matches(kernelMessage(line));
    });
    return before;
}

}  // namespace

EntryKind kindOf(const EntryPayload& what) {
    return std::visit(
        [](const auto& payload) {
            using Kind = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, UsbBaseline> || std::is_same_v<Kind, UsbChange>) {
                return EntryKind::usb;
            } else if constexpr (std::is_same_v<Kind, KernelBaseline> ||
                                 std::is_same_v<Kind, KernelChange>) {
                return EntryKind::kernel;
            } else if constexpr (std::is_same_v<Kind, Restart>) {
                return EntryKind::restart;
            } else if constexpr (std::is_same_v<Kind, UsbProbeFailed>) {
                return EntryKind::failure;
            } else {
                // A payload type added to the variant without a branch above stops the build here
                // instead of passing as a note.
                static_assert(std::is_same_v<Kind, Note>);
                return EntryKind::note;
            }
        },
        what);
}

// The match is exact, case included: "USB" or an empty name gives nullopt.
std::optional<EntryKind> parseEntryKind(std::string_view name) {
    for (const auto& [text, kind] :
         {std::pair{"usb", EntryKind::usb}, std::pair{"kernel", EntryKind::kernel},
          std::pair{"restart", EntryKind::restart}, std::pair{"failure", EntryKind::failure},
          std::pair{"note", EntryKind::note}}) {
        if (name == text) {
            return kind;
        }
    }
    return std::nullopt;
}

bool EntryFilter::apply(Entry& entry) const {
    if (!kinds.contains(kindOf(entry.what))) {
        return false;
    }
    if (auto* baseline = std::get_if<UsbBaseline>(&entry.what); baseline && !usb.empty()) {
        entry.filteredFrom = keepSelected(usb, baseline->devices);
        return !baseline->devices.empty();
    }
    if (auto* change = std::get_if<UsbChange>(&entry.what); change && !usb.empty()) {
        // Both lists are narrowed before either is tested, so one surviving device on either side
        // keeps the entry; 3 removed and 2 added record 5.
        entry.filteredFrom = keepSelected(usb, change->removed) + keepSelected(usb, change->added);
        return !change->removed.empty() || !change->added.empty();
    }
    if (!pattern) {
        return true;
    }
    if (auto* baseline = std::get_if<KernelBaseline>(&entry.what)) {
        entry.filteredFrom = keepMatching(*pattern, baseline->lines);
        return !baseline->lines.empty();
    }
    if (auto* change = std::get_if<KernelChange>(&entry.what)) {
        std::size_t before = keepMatching(*pattern, change->added);
        // A folded repeat counts as the lines it stands for: 4 added lines and one repeat of 3
        // lines give 7. The sum must come before the erase below, which drops unmatched repeats.
        for (const RepeatedMessage& item : change->repeated) {
            before += item.lines;
        }
        std::erase_if(change->repeated, [this](const RepeatedMessage& item) {
            return !pattern->matches(item.message);
        });
        entry.filteredFrom = before;
        return !change->added.empty() || !change->repeated.empty();
    }
    // Restarts, failures, notes and USB entries hold no kernel lines, so a pattern alone never
    // drops them.
    return true;
}

}  // namespace history
