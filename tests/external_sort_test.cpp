// The external sort: records added from several threads, out of order, with
// keys that tie and values larger than a read, one by one or several at a
// time, come back by key, ties in the order they were added, whether they
// stayed in memory or went through runs in the temporary file; and where no temporary file can be
// had, what could be kept still comes back in order, the rest counted.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "history/files/external_sort.hpp"
#include "scratch_dir.hpp"

using testing_support::ScratchDir;

namespace {

struct Record {
    std::string key;
    std::string value;
};

// Keys of a few bytes over few values, so that ties are common and some keys
// are the start of others; values now and then larger than a read or a run.
std::vector<Record> sampleRecords(std::size_t count) {
    std::vector<Record> records;
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t below) {
        seed = seed * 1103515245U + 12345U;
        return (seed >> 16) % below;
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::string key(1 + next(3), 'a');
        for (char& c : key) {
            c = static_cast<char>('a' + next(4));
        }
        const std::uint32_t kind = next(50);
        std::string value = std::to_string(i) + ":";
        value.append(kind == 0  ? 70000
                     : kind < 5 ? 3000
                                : next(100),
                     static_cast<char>('A' + i % 26));
        records.push_back({std::move(key), std::move(value)});
    }
    return records;
}

// By key, ties in the order added.
std::vector<Record> expectedOrder(std::vector<Record> records) {
    std::ranges::stable_sort(records,
                             [](const Record& a, const Record& b) { return a.key < b.key; });
    return records;
}

std::vector<Record> readBack(history::ExternalSort& sort) {
    std::vector<Record> out;
    auto visited = sort.visitInOrder([&out](std::string_view key, std::string_view value) {
        out.push_back({std::string(key), std::string(value)});
    });
    EXPECT_TRUE(visited) << visited.error().text;
    return out;
}

bool operator==(const Record& a, const Record& b) {
    return a.key == b.key && a.value == b.value;
}

void PrintTo(const Record& record, std::ostream* os) {
    *os << record.key << " -> " << record.value.substr(0, 20);
}

struct Shape {
    const char* name;
    history::SortLimits limits;
    std::size_t records;
    bool batches = false;  // added several at a time, in batches of one to seven
};

// All in memory; many runs read a little at a time; runs as the fleet makes
// them, each record larger than some of them; and the first two again with
// the records added in batches, a run starting in the middle of one.
const Shape shapes[] = {
    {"InMemory", {}, 2000},
    {"ManySmallRuns", {20000, 40000, 4096}, 3000},
    {"FewRuns", {200000, 400000, 65536}, 3000},
    {"InMemoryInBatches", {}, 2000, true},
    {"ManySmallRunsInBatches", {20000, 40000, 4096}, 3000, true},
};

void addAll(history::ExternalSort& sort, const std::vector<Record>& records, bool batches) {
    std::vector<history::ExternalSort::Record> batch;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!batches) {
            sort.add(records[i].key, records[i].value);
            continue;
        }
        batch.push_back({records[i].key, records[i].value});
        if (batch.size() == 1 + i % 7 || i + 1 == records.size()) {
            sort.add(batch);
            batch.clear();
        }
    }
}

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << shape.name;
}

class ExternalSortOrder : public testing::TestWithParam<Shape> {};

TEST_P(ExternalSortOrder, GivesEveryRecordByKeyTiesInTheOrderAdded) {
    const Shape& shape = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    history::ExternalSort sort(dir.path(), shape.limits);
    const std::vector<Record> records = sampleRecords(shape.records);
    addAll(sort, records, shape.batches);
    EXPECT_EQ(sort.size(), records.size());
    EXPECT_EQ(sort.refused(), 0U);
    EXPECT_FALSE(sort.fileError());
    EXPECT_EQ(readBack(sort), expectedOrder(records));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExternalSortOrder, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<Shape>& info) { return info.param.name; });

// Four threads add at once, each its own records in its own order: every
// record comes back once, and each thread's ties stay in its order.
TEST(ExternalSortThreads, KeepsEveryRecordOfEveryThread) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    history::ExternalSort sort(dir.path(), {30000, 60000, 4096});
    constexpr int threads = 4;
    constexpr int each = 2000;
    {
        std::vector<std::jthread> adders;
        adders.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            adders.emplace_back([&sort, t] {
                for (int i = 0; i < each; ++i) {
                    sort.add(std::string(1, static_cast<char>('a' + i % 3)) + char('0' + t),
                             std::to_string(i));
                }
            });
        }
    }
    const std::vector<Record> out = readBack(sort);
    ASSERT_EQ(out.size(), std::size_t{threads * each});
    EXPECT_TRUE(std::ranges::is_sorted(out, {}, &Record::key));
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i].key == out[i - 1].key) {
            EXPECT_LT(std::stoi(out[i - 1].value), std::stoi(out[i].value)) << out[i].key;
        }
    }
}

// No temporary file to be had: a directory that is not there, or a file
// system that is full. What fits the larger bound comes back in order, the
// rest is counted, and the file's error is told.
TEST(ExternalSortWithoutFile, KeepsWhatFitsInOrderAndCountsTheRest) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> directories = {dir.path() + "/not-there"};
    const bool full = ::getuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mkdir((dir / "full").c_str(), 0700) == 0 &&
                      ::mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=4k") == 0;
    if (full) {
        directories.push_back(dir / "full");
    }
    for (const std::string& directory : directories) {
        history::ExternalSort sort(directory, {10000, 50000, 4096});
        std::vector<Record> records;
        for (int i = 0; i < 2000; ++i) {
            records.push_back({std::to_string(1999 - i), std::string(100, 'v')});
            sort.add(records.back().key, records.back().value);
        }
        ASSERT_TRUE(sort.fileError()) << directory;
        EXPECT_GT(sort.refused(), 0U) << directory;
        EXPECT_EQ(sort.size() + sort.refused(), records.size()) << directory;
        const std::vector<Record> out = readBack(sort);
        // The first records added are the ones kept: runs written before the
        // disk filled up, and what waited in memory after.
        records.resize(sort.size());
        EXPECT_EQ(out, expectedOrder(records)) << directory;
    }
    if (full) {
        ::umount((dir / "full").c_str());
    }
}

TEST(ExternalSortEmpty, GivesNothing) {
    history::ExternalSort sort("/nonexistent");
    EXPECT_TRUE(readBack(sort).empty());
    EXPECT_FALSE(sort.fileError());  // nothing needed the file
}

}  // namespace
