// The kernel's messages as the history tool tells them: its uptime stamp
// read by one rule, for a line's message without it and for telling a kernel
// list from other output; a repeated message folded per device within a
// bounded memory, and the --warnings table under its byte budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "history/model/kernel_message.hpp"
#include "history/model/repeat_folder.hpp"
#include "history/model/snapshot_kind.hpp"
#include "history/model/warning_table.hpp"
#include "logging/text_formatter.hpp"

using namespace std::chrono;
using history::Entry;
using history::KernelBaseline;
using history::KernelChange;

namespace {

// One rule for the stamp, whether it tells a kernel list from other output
// or is taken off a line to leave its message: "[", padding, seconds, ".",
// fraction, "]".
TEST(KernelStamp, OneRuleForTheListAndItsMessages) {
    const auto tag = logging::levelTag(logging::LogLevel::info);
    const std::string_view info(tag.data(), tag.size());
    const struct {
        std::string_view line;
        std::string_view message;  // the line itself where it has no stamp
    } cases[] = {
        {"[   12.345678] usb 1-1: reset high-speed USB device",
         "usb 1-1: reset high-speed USB device"},
        // Past 99999 s (28 hours) of uptime dmesg's padding is gone.
        {"[12345.678901] usb 1-1: x", "usb 1-1: x"},
        {"[123456.000001] up for a day and more", "up for a day and more"},
        {"[00012.345678] padded with zeros", "padded with zeros"},
        {"[    0.000000]no space after", "no space after"},
        {"[    1.5]  two spaces", " two spaces"},
        {"[    2.100000] [    3.200000] only the first", "[    3.200000] only the first"},
        {"[    2.100000] ", ""},
        // No fraction: some other program's number, not the kernel's stamp.
        {"[12345] text from elsewhere", "[12345] text from elsewhere"},
        {"[   12] no fraction", "[   12] no fraction"},
        {"[   12.] empty fraction", "[   12.] empty fraction"},
        {"[   .5] no seconds", "[   .5] no seconds"},
        {"[ 12.5 ] space before the bracket", "[ 12.5 ] space before the bracket"},
        {"[   12.345678 unclosed", "[   12.345678 unclosed"},
        {"[   12.34x] not digits", "[   12.34x] not digits"},
        {"[Thu Mar  4 10:00:00 2026] another form", "[Thu Mar  4 10:00:00 2026] another form"},
        {"no stamp at all", "no stamp at all"},
        {"  continuation line", "  continuation line"},
        {"[    ", "[    "},
        {"[]", "[]"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const bool stamped = c.message != c.line;
        EXPECT_EQ(history::kernelMessage(c.line), c.message) << c.line;
        EXPECT_EQ(history::kernelStampSize(c.line).has_value(), stamped) << c.line;
        EXPECT_EQ(history::classify(info, c.line) == history::SnapshotKind::kernelList, stamped)
            << c.line;
    }
}

Entry entryAt(int minute, history::EntryPayload what) {
    return Entry{"", sys_days{2026y / 3 / 4} + minutes{minute}, std::move(what)};
}

Entry change(int minute, std::vector<std::string> added) {
    return entryAt(minute, KernelChange{std::move(added), 0, false, {}});
}

std::string line(int second, const std::string& message) {
    std::string text = "[";
    text += std::to_string(second);
    text += ".000000] ";
    text += message;
    return text;
}

// What a folded change shows: its lines in full, then "message xN #count".
std::vector<std::string> shown(const Entry& entry) {
    const auto& what = std::get<KernelChange>(entry.what);
    std::vector<std::string> out = what.added;
    for (const auto& item : what.repeated) {
        out.push_back(item.message + " x" + std::to_string(item.lines) + " #" +
                      std::to_string(item.count));
    }
    return out;
}

TEST(RepeatFolder, CountsEntriesNotLinesAndFoldsOnlyAfterAnEarlierEntry) {
    history::RepeatFolder folder;
    Entry base = entryAt(0, KernelBaseline{history::BaselineCause::logStart,
                                           {line(1, "a"), line(2, "a"), line(3, "b")}});
    folder.fold(base);
    EXPECT_EQ(std::get<KernelBaseline>(base.what).lines.size(), 3U);  // never folded
    Entry first = change(15, {line(4, "c"), line(5, "c"), line(6, "a"), line(7, "a")});
    folder.fold(first);
    EXPECT_EQ(shown(first), (std::vector<std::string>{line(4, "c"), line(5, "c"), "a x2 #2"}));
    Entry second = change(30, {line(8, "c"), line(9, "b"), line(10, "a")});
    folder.fold(second);
    EXPECT_EQ(shown(second), (std::vector<std::string>{"c x1 #2", "b x1 #2", "a x1 #3"}));
    EXPECT_EQ(std::get<KernelChange>(second.what).repeated[2].firstSeen,
              sys_days{2026y / 3 / 4} + 0min);
}

TEST(RepeatFolder, ForgetsTheMessageSeenLongestAgoPastItsBudget) {
    // Room for two short messages and not three.
    history::RepeatFolder folder(400);
    const auto fold = [&](int minute, const std::string& message) {
        Entry entry = change(minute, {line(minute, message)});
        folder.fold(entry);
        EXPECT_LE(folder.bytes(), 400U);
        return shown(entry);
    };
    EXPECT_EQ(fold(0, "a"), std::vector<std::string>{line(0, "a")});
    EXPECT_EQ(fold(1, "b"), std::vector<std::string>{line(1, "b")});
    EXPECT_EQ(fold(2, "a"), std::vector<std::string>{"a x1 #2"});
    EXPECT_EQ(fold(3, "c"), std::vector<std::string>{line(3, "c")});  // b goes, not a
    EXPECT_EQ(fold(4, "a"), std::vector<std::string>{"a x1 #3"});
    EXPECT_EQ(fold(5, "b"), std::vector<std::string>{line(5, "b")});  // counted anew
    EXPECT_EQ(fold(6, "b"), std::vector<std::string>{"b x1 #2"});
}

// A line longer than the kernel writes is shown in full each time and costs
// the folder nothing; and it pushes no message out of the warnings' table.
TEST(KernelMessagesLongerThanTheKernelWrites, AreNeitherFoldedNorHeld) {
    const std::string huge(history::longestKernelMessage + 1, 'x');
    history::RepeatFolder folder;
    for (int minute = 0; minute < 3; ++minute) {
        Entry entry = change(minute, {line(minute, huge), line(minute, "short")});
        folder.fold(entry);
        EXPECT_EQ(std::get<KernelChange>(entry.what).added.front(), line(minute, huge));
        EXPECT_LT(folder.bytes(), history::longestKernelMessage);
    }

    history::WarningTable table(false, 2000);
    history::WarningTable::DeviceTally device(table, "");
    device.add(change(0, {line(0, "a"), line(0, "b"), line(0, "c")}));
    device.add(change(1, {line(1, huge)}));
    device.add(change(2, {line(2, "a")}));
    std::vector<std::string_view> messages;
    for (const auto* row : table.rows()) {
        messages.push_back(row->message);
    }
    EXPECT_EQ(messages, (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(table.rows().front()->count, 2U);
    EXPECT_EQ(table.leftOut(), 1U);
}

// Three devices' kernel entries with many distinct messages, some shared.
std::vector<std::pair<std::uint32_t, Entry>> fleetEntries() {
    std::vector<std::pair<std::uint32_t, Entry>> entries;
    for (std::uint32_t device = 0; device < 3; ++device) {
        for (int minute = 0; minute < 40; ++minute) {
            std::vector<std::string> lines;
            for (int k = 0; k < 5; ++k) {
                // Shared across devices, and coming back from entry to entry.
                const int id = (minute * 5 + k) % (60 + 10 * static_cast<int>(device));
                lines.push_back(line(minute * 60 + k, "some driver: message number " +
                                                          std::to_string(id) + " of a long run"));
            }
            entries.emplace_back(device, change(minute + static_cast<int>(device), lines));
        }
    }
    return entries;
}

struct Snapshot {
    std::string message;
    sys_seconds first;
    sys_seconds last;
    std::size_t count;
    std::uint64_t deviceCount;
    std::string firstDevice;
    std::vector<std::string> sample;
    std::vector<std::string> devices;  // every one, as the external sort gives them back
    bool operator==(const Snapshot&) const = default;
};

std::vector<Snapshot> snapshot(history::WarningTable& table) {
    std::vector<Snapshot> rows;
    const auto kept = table.rows();
    for (const auto* row : kept) {
        rows.push_back({std::string(row->message),
                        row->firstSeen,
                        row->lastSeen,
                        row->count,
                        row->devices,
                        row->firstDevice,
                        row->sample,
                        {}});
    }
    auto visited = table.visitDevices(kept, [&rows](std::size_t i, std::string_view device) {
        rows[i].devices.emplace_back(device);
    });
    EXPECT_TRUE(visited);
    return rows;
}

// The entries, each device's in its own order, through a tally per device.
void addAll(history::WarningTable& table,
            const std::vector<std::pair<std::uint32_t, Entry>>& entries) {
    std::vector<history::WarningTable::DeviceTally> tallies;
    for (std::uint32_t device = 0; device < 3; ++device) {
        tallies.emplace_back(table, "dev-" + std::to_string(device));
    }
    for (const auto& [device, entry] : entries) {
        tallies[device].add(entry);
    }
}

TEST(WarningTable, KeepsTheSameExactRowsWhateverTheOrderWithinItsBudget) {
    auto entries = fleetEntries();
    history::WarningTable whole(true, std::size_t{1} << 30);
    addAll(whole, entries);
    const std::vector<Snapshot> all = snapshot(whole);
    ASSERT_EQ(all.size(), 80U);
    EXPECT_EQ(whole.leftOut(), 0U);
    std::size_t sightings = 0;
    for (const Snapshot& row : all) {
        sightings += row.count;
        EXPECT_EQ(row.devices.size(), row.deviceCount) << row.message;
        EXPECT_TRUE(std::ranges::is_sorted(row.devices)) << row.message;
        EXPECT_EQ(row.sample, row.devices) << row.message;  // three devices: all in the sample
    }
    // Message 0 comes on every device, first on dev-0 (its clock starts first).
    const auto zero =
        std::ranges::find(all, "some driver: message number 0 of a long run", &Snapshot::message);
    ASSERT_NE(zero, all.end());
    EXPECT_EQ(zero->devices, (std::vector<std::string>{"dev-0", "dev-1", "dev-2"}));
    EXPECT_EQ(zero->firstDevice, "dev-0");

    constexpr std::size_t budget = 6000;
    std::vector<Snapshot> first;
    std::size_t firstLeftOut = 0;
    std::mt19937 shuffle(5);
    for (int order = 0; order < 4; ++order) {
        history::WarningTable table(true, budget);
        addAll(table, entries);
        const std::vector<Snapshot> rows = snapshot(table);
        if (order == 0) {
            first = rows;
            firstLeftOut = table.leftOut();
            ASSERT_FALSE(rows.empty());
            ASSERT_LT(rows.size(), all.size());
        }
        EXPECT_EQ(rows, first) << "order " << order;
        EXPECT_EQ(table.leftOut(), firstLeftOut) << "order " << order;
        std::ranges::shuffle(entries, shuffle);
    }
    // What is kept is exact; what is not is counted.
    std::size_t kept = 0;
    for (const Snapshot& row : first) {
        const auto in = std::ranges::find(all, row.message, &Snapshot::message);
        ASSERT_NE(in, all.end());
        EXPECT_EQ(*in, row);
        kept += row.count;
    }
    EXPECT_EQ(firstLeftOut, sightings - kept);
}

// Of a fleet larger than the sample, the sample holds the first names, the
// count all of them, and every one comes back in name order.
TEST(WarningTable, NamesTheFirstDevicesAndCountsTheRest) {
    history::WarningTable table(true);
    std::vector<std::string> names;
    for (int device = 40; device-- > 0;) {  // read in reverse name order
        names.push_back("dev-" + std::string(device < 10 ? "0" : "") + std::to_string(device));
        history::WarningTable::DeviceTally tally(table, names.back());
        tally.add(change(100 - device, {line(0, "usb 1-1: over-current change")}));
        tally.add(change(200 - device, {line(9, "usb 1-1: over-current change")}));
    }
    std::ranges::sort(names);
    const std::vector<Snapshot> rows = snapshot(table);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].deviceCount, 40U);
    EXPECT_EQ(rows[0].count, 80U);
    EXPECT_EQ(rows[0].firstDevice, "dev-39");  // its clock was earliest
    EXPECT_EQ(rows[0].sample, std::vector<std::string>(
                                  names.begin(), names.begin() + history::warningDeviceSample));
    EXPECT_EQ(rows[0].devices, names);
}

}  // namespace
