/*
 * Parses and keys USB tree text, and reuses the result when the same text comes again. The hash of
 * a text picks a pair of slots: an equal stored text gives back its tree, otherwise the slot used
 * longer ago is overwritten. Callers share ownership, so a tree replaced here lives on while one
 * of them holds it.
 */
#include "history/model/usb_tree_cache.hpp"

#include <functional>

namespace history {

KnownTree::KnownTree(std::string_view text)
    : tree_(parseUsbTree(text)),
      keyed_(keyTree(tree_, false)),
      count_(countDevices(keyed_.devices)) {}

const KeyedTree& KnownTree::keyedWithoutNumbers() const {
    if (!withoutNumbers_) {
        withoutNumbers_ = keyTree(tree_, true);
    }
    return *withoutNumbers_;
}

std::shared_ptr<const KnownTree> UsbTreeCache::read(std::string_view text) {
    if (text.size() > maxCachedTreeBytes) {
        return std::make_shared<const KnownTree>(text);
    }
    Pair& pair = pairs_[std::hash<std::string_view>{}(text) % pairs];
    for (std::size_t i = 0; i < pair.slots.size(); ++i) {
        if (pair.slots[i].tree && pair.slots[i].text == text) {
            // A hit in slot 0 makes slot 1 the next to be replaced, and the other way round.
            pair.older = 1 - i;
            return pair.slots[i].tree;
        }
    }
    Slot& slot = pair.slots[pair.older];
    slot.tree = std::make_shared<const KnownTree>(text);
    slot.text.assign(text);
    pair.older = 1 - pair.older;
    return slot.tree;
}

std::shared_ptr<const KnownTree> readUsbTree(UsbTreeCache* cache, std::string_view text) {
    return cache != nullptr ? cache->read(text) : std::make_shared<const KnownTree>(text);
}

std::size_t KnownTree::heldBytes() const {
    std::size_t bytes = sizeof(KnownTree) + tree_.heldBytes() + keyed_.keys.heldBytes();
    for (const UsbDevice& device : keyed_.devices) {
        bytes += sizeof(UsbDevice) + device.path.capacity() + device.text.capacity() +
                 device.interfaces.capacity() * (sizeof(UsbInterface) + 32);
    }
    return bytes;
}

}  // namespace history
