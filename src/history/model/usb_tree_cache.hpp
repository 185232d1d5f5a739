#pragma once
// USB trees as a reader has recently read them, by their text. The devices
// of a fleet are mostly a few kinds of board with the same things plugged
// in, so most trees a reader meets it has read before, on another device or
// earlier on the same one: those are taken as already grouped and keyed
// (usb_tree.hpp), not read again. One cache per reader thread, never shared
// between threads. It holds at most 128 trees, each of at most
// `maxCachedTreeBytes` bytes of text (larger trees are read every time), so
// it stays within about a megabyte whatever it meets.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/model/usb_tree.hpp"

namespace history {

inline constexpr std::size_t maxCachedTreeBytes = 2048;

// One tree, read: its lines, its devices keyed with their numbers, and, once
// asked for, keyed without them (for the comparison across a restart).
class KnownTree {
public:
    explicit KnownTree(std::string_view text);
    KnownTree(const KnownTree&) = delete;
    KnownTree& operator=(const KnownTree&) = delete;

    [[nodiscard]] const KeyedTree& keyed() const { return keyed_; }
    [[nodiscard]] const KeyedTree& keyedWithoutNumbers() const;
    [[nodiscard]] const UsbCount& count() const { return count_; }
    // The memory the tree holds, about (the keys without numbers not counted
    // until asked for).
    [[nodiscard]] std::size_t heldBytes() const;

private:
    UsbTree tree_;
    KeyedTree keyed_;
    UsbCount count_;
    mutable std::optional<KeyedTree> withoutNumbers_;
};

class UsbTreeCache {
public:
    // The tree of `text`, read now or earlier.
    std::shared_ptr<const KnownTree> read(std::string_view text);

private:
    // Each text has two places, in one of 64 pairs; a new tree takes the
    // place of the one of its pair used longer ago.
    static constexpr std::size_t pairs = 64;
    struct Slot {
        std::string text;
        std::shared_ptr<const KnownTree> tree;
    };
    struct Pair {
        std::array<Slot, 2> slots;
        std::size_t older = 0;
    };
    std::array<Pair, pairs> pairs_;
};

// Without a cache: read every time.
std::shared_ptr<const KnownTree> readUsbTree(UsbTreeCache* cache, std::string_view text);

}  // namespace history
