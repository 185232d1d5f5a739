// The USB trees a reader keeps by their text: whatever order trees come in,
// and however many share a place in the cache, each text gives back its own
// tree, grouped and keyed as reading it afresh does; a tree too large to
// keep is read every time, alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/model/usb_tree_cache.hpp"

namespace {

using history::KeyedTree;
using history::KnownTree;

// A tree of one bus with a hub and `devices` devices on it, numbered from
// `first`: every (first, devices) gives a text of its own.
std::string treeText(int first, int devices) {
    std::string text =
        "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n"
        "    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
    for (int i = 0; i < devices; ++i) {
        text += "        |__ Port ";
        text += std::to_string(i + 1);
        text += ": Dev ";
        text += std::to_string(first + i);
        text += ", If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
    }
    return text;
}

// What a keyed tree says, device by device.
std::string describe(const KeyedTree& keyed) {
    std::string out;
    for (std::size_t i = 0; i < keyed.devices.size(); ++i) {
        const history::UsbDevice& device = keyed.devices[i];
        out += device.path;
        out += ' ';
        out += device.dev ? std::to_string(*device.dev) : std::string("-");
        out += ' ';
        out += device.text;
        out += ' ';
        out += std::to_string(device.interfaces.size());
        out += " [";
        out += keyed.keys[i];
        out += "]\n";
    }
    return out;
}

TEST(UsbTreeCache, GivesEachTextItsOwnTree) {
    std::vector<std::string> texts;
    for (int first = 3; first < 103; ++first) {
        for (int devices = 0; devices < 3; ++devices) {
            texts.push_back(treeText(first, devices));
        }
    }
    history::UsbTreeCache cache;
    // Forwards, backwards and by a stride: trees come back after others took
    // their places, and right after themselves.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const std::size_t i = pass == 0   ? k
                                  : pass == 1 ? texts.size() - 1 - k
                                              : (k * 7) % texts.size();
            const auto tree = cache.read(texts[i]);
            const KnownTree fresh(texts[i]);
            ASSERT_EQ(describe(tree->keyed()), describe(fresh.keyed())) << i;
            ASSERT_EQ(describe(tree->keyedWithoutNumbers()), describe(fresh.keyedWithoutNumbers()))
                << i;
            EXPECT_EQ(cache.read(texts[i]), tree) << "read again at once: the same tree";
        }
    }
}

TEST(UsbTreeCache, ReadsATreeTooLargeToKeepEveryTime) {
    const std::string text = treeText(3, 60);
    ASSERT_GT(text.size(), history::maxCachedTreeBytes);
    history::UsbTreeCache cache;
    const auto first = cache.read(text);
    const auto second = cache.read(text);
    EXPECT_NE(first, second);
    EXPECT_EQ(describe(first->keyed()), describe(second->keyed()));
    EXPECT_EQ(first->count().devices, 61U);
}

}  // namespace
