// The fleet's entry store: texts added by many sources, out of the order they
// are written in, come back by time, then by source, each source's entries
// in the order they were added, whatever merging and reading the store has
// to do to get them there.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "history/views/entry_store.hpp"
#include "scratch_dir.hpp"

using testing_support::ScratchDir;

namespace {

struct Added {
    std::int64_t time;  // as added
    std::uint32_t source;
    std::string text;
};

// Entries of `sources` sources, added one source after the other in turns, so
// that every source's entries are spread over the file. Times fall on few
// seconds, so that ties between sources are common; now and then a source's
// clock goes back. Some texts are larger than a piece of the file or than
// what is read at once.
std::vector<Added> sampleEntries(std::uint32_t sources) {
    std::vector<Added> added;
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 16) % below;
    };
    std::vector<std::int64_t> clock(sources, 1000);
    for (int turn = 0; turn < 12; ++turn) {
        for (std::uint32_t s = 0; s < sources; ++s) {
            clock[s] += next(7) == 0 ? -3 : static_cast<std::int64_t>(next(3));
            std::string text = "source " + std::to_string(s) + " entry " + std::to_string(turn);
            const std::uint32_t kind = next(40);
            const std::size_t filler = kind == 0 ? 70000 : kind < 4 ? 3000 : next(200);
            text.append(filler, static_cast<char>('a' + s % 26));
            text += '\n';
            added.push_back({clock[s], s, std::move(text)});
        }
    }
    return added;
}

// What the store must give: a source's times never go back (an earlier one
// counts as the one before it), then by time, source and order of adding.
std::string expectedOrder(std::vector<Added> added, std::uint32_t sources) {
    std::vector<std::int64_t> latest(sources, INT64_MIN);
    for (Added& entry : added) {
        latest[entry.source] = std::max(latest[entry.source], entry.time);
        entry.time = latest[entry.source];
    }
    std::ranges::stable_sort(added, [](const Added& a, const Added& b) {
        return a.time != b.time ? a.time < b.time : a.source < b.source;
    });
    std::string out;
    for (const Added& entry : added) {
        out += entry.text;
    }
    return out;
}

struct Shape {
    const char* name;
    std::size_t fanIn;
    std::size_t readSize;
    std::uint32_t sources;
};

// As the fleet uses it; runs merged in several rounds, read a few bytes at a
// time; more runs than are merged at once but fewer than two rounds need.
const Shape shapes[] = {
    {"AsTheFleetUsesIt", history::EntryStore::defaultFanIn, history::EntryStore::defaultReadSize,
     90},
    {"SeveralRoundsOfMerging", 2, 16, 45},
    {"OneRoundOfMerging", 16, 700, 100},
};

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.name;
}

class EntryStoreOrder : public testing::TestWithParam<Shape> {};

TEST_P(EntryStoreOrder, GivesEveryEntryByTimeThenSource) {
    const Shape& shape = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    auto store = history::EntryStore::open(dir.path(), shape.fanIn, shape.readSize);
    ASSERT_TRUE(store) << store.error().text;
    const std::vector<Added> added = sampleEntries(shape.sources);
    for (const Added& entry : added) {
        ASSERT_TRUE(store->add(std::chrono::sys_seconds(std::chrono::seconds(entry.time)),
                               entry.source, entry.text));
    }
    std::string out;
    std::size_t pieces = 0;
    auto written = store->writeOrdered([&](std::string_view piece) {
        out += piece;
        ++pieces;
    });
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(store->size(), added.size());
    EXPECT_EQ(out, expectedOrder(added, shape.sources));
    EXPECT_LT(pieces, added.size());  // handed on in pieces, not entry by entry
}

INSTANTIATE_TEST_SUITE_P(Shapes, EntryStoreOrder, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<Shape>& info) { return info.param.name; });

TEST(EntryStoreEmpty, GivesNothing) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    auto store = history::EntryStore::open(dir.path(), 2, 16);
    ASSERT_TRUE(store);
    bool called = false;
    ASSERT_TRUE(store->writeOrdered([&](std::string_view) { called = true; }));
    EXPECT_FALSE(called);
}

}  // namespace
