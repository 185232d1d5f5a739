#pragma once
// Which entries a view shows, and how much of each (--kind, --class,
// --driver, --grep). Kinds: usb (USB baselines and changes), kernel (kernel
// baselines and changes), restart, failure (USB probe failures) and note
// (records that could not be placed). Within the kinds shown, a USB entry
// keeps only the devices selected by class and driver (usb_selection.hpp),
// buses left out, and a kernel entry only the lines whose message (the line
// without its stamp, kernel_message.hpp) the pattern finds, folded repeats
// alike; an entry left with nothing is dropped. An entry narrowed so says
// from how many (entry.hpp's `filteredFrom`).

#include <cstdint>
#include <optional>
#include <string_view>

#include "history/model/entry.hpp"
#include "history/model/message_pattern.hpp"
#include "history/model/usb_selection.hpp"

namespace history {

enum class EntryKind : std::uint8_t {
    usb = 1,
    kernel = 2,
    restart = 4,
    failure = 8,
    note = 16,
};

class KindSet {
public:
    static constexpr std::uint8_t allBits = 31;
    static KindSet all() { return KindSet(allBits); }
    static KindSet none() { return KindSet(0); }

    void add(EntryKind kind) { bits_ |= static_cast<std::uint8_t>(kind); }
    [[nodiscard]] bool contains(EntryKind kind) const {
        return (bits_ & static_cast<std::uint8_t>(kind)) != 0;
    }
    [[nodiscard]] bool empty() const { return bits_ == 0; }
    bool operator==(const KindSet&) const = default;

private:
    explicit KindSet(std::uint8_t bits) : bits_(bits) {}
    std::uint8_t bits_;
};

EntryKind kindOf(const EntryPayload& what);
// "usb", "kernel", "restart", "failure", "note".
std::optional<EntryKind> parseEntryKind(std::string_view name);

struct EntryFilter {
    KindSet kinds = KindSet::all();
    UsbSelection usb;
    std::optional<MessagePattern> pattern;

    // Shows every entry whole.
    [[nodiscard]] bool passesAll() const {
        return kinds == KindSet::all() && usb.empty() && !pattern;
    }
    // Narrows `entry` to what is asked for; false when nothing of it is.
    bool apply(Entry& entry) const;
};

}  // namespace history
