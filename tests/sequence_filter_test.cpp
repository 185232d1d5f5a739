#include "history/records/sequence_filter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using history::RecordSplitter;
using history::SequenceFilter;
using history::SplitRecord;

namespace {

// A device's log of records of one or more lines, as the collector stores
// them (without the colours, which make each 9 bytes longer on the device),
// with where each lies in the device's log.
struct DeviceRecord {
    std::string stored;
    std::uint64_t start = 0;
    std::uint64_t deviceBytes = 0;
    std::uint64_t firstLine = 0;  // on the device, LF counted
};

constexpr std::uint64_t colours = 9;  // ESC "[36m" and ESC "[0m"

std::vector<DeviceRecord> deviceLog(const std::vector<std::string>& messages,
                                    std::uint64_t start = 0) {
    std::vector<DeviceRecord> log;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        DeviceRecord record;
        record.stored = "INFO[2026-03-04T12:" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                        ":00Z] " + messages[i] + " \n";
        record.start = start;
        record.deviceBytes = record.stored.size() + colours;
        record.firstLine = record.stored.find('\n') + 1 + colours;
        start += record.deviceBytes;
        log.push_back(record);
    }
    return log;
}

// imfile's offset for a record: its start when it was read on its own, a
// line further when imfile had read on (its second line, or the line after
// a record of one line).
enum class Read { live, readOn };

std::uint64_t offsetOf(const DeviceRecord& record, Read read) {
    if (read == Read::live) {
        return record.start;
    }
    const bool oneLine = record.firstLine == record.deviceBytes;
    return record.start + (oneLine ? record.deviceBytes : record.firstLine);
}

std::string placeLine(std::uint64_t run, std::uint64_t seq, std::uint64_t offset,
                      std::uint64_t deviceBytes, std::uint64_t bytes) {
    return "\x1etallowfen run=" + std::to_string(run) + " seq=" + std::to_string(seq) +
           " offset=" + std::to_string(offset) + " device-bytes=" + std::to_string(deviceBytes) +
           " bytes=" + std::to_string(bytes) + "\n";
}

// What the collector writes for a record: the record, then its place.
std::string stored(const DeviceRecord& record, std::uint64_t run, std::uint64_t seq,
                   Read read = Read::live) {
    return record.stored +
           placeLine(run, seq, offsetOf(record, read), record.deviceBytes, record.stored.size());
}

struct Filtered {
    std::vector<std::string> records;
    history::SequenceCounts counts;
    std::vector<std::string> notes;
    bool placed = false;
};

Filtered filter(const std::string& log, std::size_t remembered = SequenceFilter::defaultRemembered,
                std::size_t held = SequenceFilter::defaultHeld) {
    Filtered out;
    SequenceFilter filter(
        [&out](SplitRecord&& record) {
            EXPECT_TRUE(record.complete) << record.raw;
            out.records.push_back(record.raw);
        },
        remembered, held);
    RecordSplitter splitter([&filter](SplitRecord&& record) { filter.add(std::move(record)); },
                            [](const history::StrayBytes&) {});
    splitter.add(log);
    std::move(splitter).finish();
    filter.finish();
    out.counts = filter.counts();
    out.notes = filter.notes();
    out.placed = filter.placed();
    return out;
}

std::vector<std::string> texts(const std::vector<DeviceRecord>& records) {
    std::vector<std::string> all;
    all.reserve(records.size());
    for (const auto& record : records) {
        all.push_back(record.stored);
    }
    return all;
}

// A start, a USB tree, two kernel lists, a tree of one line.
const std::vector<std::string> messages = {
    "<Startup> Logging system was initialized. Logging level is set to: info",
    std::string("/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n") +
        "    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M",
    "[    3.120114] brcmfmac: firmware\n[    4.000001] usb 1-1: new device",
    std::string("[    3.120114] brcmfmac: firmware\n[    4.000001] usb 1-1: new device\n") +
        "[    9.000002] usb 1-1.3: device not accepting address 7, error -71",
    "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M",
};

TEST(SequenceFilter, ADevicesOwnLogPassesUntouched) {
    std::string log;
    for (const auto& record : deviceLog(messages)) {
        log += record.stored;
    }
    const Filtered out = filter(log);
    EXPECT_FALSE(out.placed);
    EXPECT_EQ(out.records, texts(deviceLog(messages)));
    EXPECT_TRUE(out.notes.empty());
}

// Whatever the transport sent again, each record is shown once, in the
// device's order, and nothing is said to be missing.
TEST(SequenceFilter, RecordsSentAgainAreShownOnce) {
    const auto device = deviceLog(messages);
    struct Case {
        const char* what;
        std::string log;
        std::size_t copies;
    };
    std::vector<Case> cases;
    {
        std::string log;
        for (std::size_t i = 0; i < device.size(); ++i) {
            log += stored(device[i], 7, i + 1);
        }
        cases.push_back({"every record once", log, 0});
    }
    {
        // A reconnection: the unacknowledged window (records 2 to 4) again,
        // after newer ones.
        std::string log;
        for (std::size_t i = 0; i < device.size(); ++i) {
            log += stored(device[i], 7, i + 1);
        }
        for (std::size_t i = 1; i < 4; ++i) {
            log += stored(device[i], 7, i + 1);
        }
        cases.push_back({"a window sent again", log, 3});
    }
    {
        // The device's rsyslogd killed after record 3: a new one reads the
        // log again from its start, having read further on each time.
        std::string log;
        for (std::size_t i = 0; i < 3; ++i) {
            log += stored(device[i], 7, i + 1);
        }
        for (std::size_t i = 0; i < device.size(); ++i) {
            log += stored(device[i], 8, i + 1, i < 3 ? Read::readOn : Read::live);
        }
        cases.push_back({"the log read again after a crash", log, 3});
    }
    {
        // The same, when the first rsyslogd had read on and the second reads
        // each record on its own.
        std::string log;
        for (std::size_t i = 0; i < 3; ++i) {
            log += stored(device[i], 7, i + 1, Read::readOn);
        }
        for (std::size_t i = 0; i < device.size(); ++i) {
            log += stored(device[i], 8, i + 1);
        }
        cases.push_back({"read on first, then alone", log, 3});
    }
    for (const Case& c : cases) {
        const Filtered out = filter(c.log);
        EXPECT_TRUE(out.placed) << c.what;
        EXPECT_EQ(out.records, texts(device)) << c.what;
        EXPECT_EQ(out.counts.copies, c.copies) << c.what;
        EXPECT_EQ(out.counts.missingPlaces, 0U) << c.what;
        EXPECT_EQ(out.counts.cut, 0U) << c.what;
        EXPECT_EQ(out.counts.late, 0U) << c.what;
    }
}

// A device without a clock starts twice at the same time: the same bytes,
// at another place or as another message, are a record of their own.
TEST(SequenceFilter, TheSameBytesElsewhereAreShownAgain) {
    auto device = deviceLog({messages[0], messages[0], messages[1], messages[0]});
    // The stamps made them differ: make the starts identical, as on a
    // device whose clock starts at the same time every boot.
    for (auto& record : device) {
        record.stored.replace(0, 26, "INFO[2026-03-04T12:00:00Z]");
    }
    std::string log;
    for (std::size_t i = 0; i < device.size(); ++i) {
        log += stored(device[i], 7, i + 1);
    }
    // Read again by a later rsyslogd from the start: copies, dropped.
    for (std::size_t i = 0; i < device.size(); ++i) {
        log += stored(device[i], 9, i + 1, Read::readOn);
    }
    const Filtered out = filter(log);
    EXPECT_EQ(out.records, texts(device));
    EXPECT_EQ(out.counts.copies, device.size());
}

// The collector's disk full: a record cut short, the next glued to it on
// the same line; one lost whole. The next is shown whole, the cut one not,
// and the bytes that never arrived are counted.
TEST(SequenceFilter, ARecordCutShortNeverSwallowsTheNext) {
    const auto device = deviceLog(messages);
    struct Case {
        const char* what;
        std::string log;
        std::vector<std::string> shown;
        std::size_t cut;
        std::uint64_t missing;
    };
    const std::string first = stored(device[0], 7, 1);
    const std::string second = stored(device[1], 7, 2);
    const std::string fourth = stored(device[3], 7, 4);
    const std::string fifth = stored(device[4], 7, 5);
    const auto shown = [&](std::initializer_list<std::size_t> which) {
        std::vector<std::string> all;
        for (const std::size_t i : which) {
            all.push_back(device[i].stored);
        }
        return all;
    };
    const std::uint64_t lostThird = device[2].deviceBytes;
    const std::vector<Case> cases = {
        {"the third cut inside its text",
         first + second + stored(device[2], 7, 3).substr(0, 40) + fourth + fifth,
         shown({0, 1, 3, 4}), 1, lostThird},
        {"the third cut inside its header",
         first + second + stored(device[2], 7, 3).substr(0, 3) + fourth + fifth,
         shown({0, 1, 3, 4}), 1, lostThird},
        {"the third cut at the end of a line",
         first + second + device[2].stored.substr(0, device[2].stored.find('\n') + 1) + fourth +
             fifth,
         shown({0, 1, 3, 4}), 1, lostThird},
        {"the third's place line cut",
         first + second + stored(device[2], 7, 3).substr(0, device[2].stored.size() + 12) + fourth +
             fifth,
         shown({0, 1, 3, 4}), 1, lostThird},
        {"the third lost whole", first + second + fourth + fifth, shown({0, 1, 3, 4}), 0,
         lostThird},
        {"the last cut",
         first + second + stored(device[2], 7, 3) + stored(device[3], 7, 4).substr(0, 50),
         shown({0, 1, 2}), 1, 0},
    };
    for (const Case& c : cases) {
        const Filtered out = filter(c.log);
        EXPECT_EQ(out.records, c.shown) << c.what;
        EXPECT_EQ(out.counts.cut, c.cut) << c.what;
        EXPECT_EQ(out.counts.missingBytes, c.missing) << c.what;
        EXPECT_EQ(out.counts.missingPlaces, c.missing > 0 ? 1U : 0U) << c.what;
        if (c.missing > 0) {
            ASSERT_FALSE(out.notes.empty()) << c.what;
            EXPECT_EQ(out.notes.front(), std::to_string(c.missing) +
                                             " bytes of the device's log never reached the "
                                             "collector, in 1 place (the first before the record "
                                             "of 2026-03-04T12:03:00Z)")
                << c.what;
        }
    }
}

// The device's log rotated: its new file starts at 0 again. Nothing is
// missing, and the old file's last records sent again after the new file's
// first are still known as copies.
TEST(SequenceFilter, ARotationOfTheDevicesLogStartsAgainAtZero) {
    const auto before = deviceLog({messages[0], messages[1], messages[2]});
    auto after = deviceLog({messages[3], messages[4]});
    for (auto& record : after) {
        record.stored.replace(5, 10, "2026-03-05");
    }
    std::string log = stored(before[0], 7, 1) + stored(before[1], 7, 2) + stored(before[2], 7, 3) +
                      stored(after[0], 7, 4) + stored(before[1], 7, 2) + stored(before[2], 7, 3) +
                      stored(after[1], 7, 5);
    const Filtered out = filter(log);
    auto all = texts(before);
    for (const auto& text : texts(after)) {
        all.push_back(text);
    }
    EXPECT_EQ(out.records, all);
    EXPECT_EQ(out.counts.copies, 2U);
    EXPECT_EQ(out.counts.missingPlaces, 0U);
}

// The third was over the bound: the device sent a notice, the collector
// wrote its place alone. imfile's length for it is that of the piece it
// handed on, and the offsets after it are thrown off by what it dropped: no
// gap is counted next to it.
TEST(SequenceFilter, ANoticeInPlaceOfARecordLeavesNoGap) {
    const auto device = deviceLog(messages);
    for (const std::uint64_t announced : {device[2].deviceBytes, device[2].deviceBytes / 2}) {
        const std::string log = stored(device[0], 7, 1) + stored(device[1], 7, 2) +
                                placeLine(7, 3, device[2].start, announced, 0) +
                                stored(device[3], 7, 4) + stored(device[4], 7, 5);
        const Filtered out = filter(log);
        EXPECT_EQ(out.records, (std::vector<std::string>{device[0].stored, device[1].stored,
                                                         device[3].stored, device[4].stored}));
        EXPECT_EQ(out.counts.missingPlaces, 0U) << announced;
        EXPECT_EQ(out.counts.cut, 0U);
    }
}

// The transport delivered newer records first (a reconnection's window sent
// again after newer messages, a queue's part on disk after its part in
// memory): they are shown in the device's order, held until those before
// them came; past the bound on what is held, as they came, counted late.
TEST(SequenceFilter, RecordsAreShownInTheDevicesOrder) {
    const auto device = deviceLog(messages);
    const auto storedAs = [&](std::initializer_list<std::size_t> order) {
        std::string log;
        for (const std::size_t i : order) {
            log += stored(device[i], 7, i + 1);
        }
        return log;
    };
    const auto shown = [&](std::initializer_list<std::size_t> which) {
        std::vector<std::string> all;
        for (const std::size_t i : which) {
            all.push_back(device[i].stored);
        }
        return all;
    };
    struct Case {
        const char* what;
        std::string log;
        std::size_t held;
        std::vector<std::string> shown;
        std::size_t late;
        std::size_t copies;
    };
    const std::vector<Case> cases = {
        {"two late", storedAs({0, 3, 4, 1, 2}), SequenceFilter::defaultHeld, shown({0, 1, 2, 3, 4}),
         0, 0},
        {"late and sent again", storedAs({0, 2, 3, 2, 1, 4, 1}), SequenceFilter::defaultHeld,
         shown({0, 1, 2, 3, 4}), 0, 2},
        {"more than may be held", storedAs({0, 2, 3, 1, 4}), 1, shown({0, 2, 3, 1, 4}), 1, 0},
        {"never came", storedAs({0, 2, 3}), SequenceFilter::defaultHeld, shown({0, 2, 3}), 0, 0},
    };
    for (const Case& c : cases) {
        const Filtered out = filter(c.log, SequenceFilter::defaultRemembered, c.held);
        EXPECT_EQ(out.records, c.shown) << c.what;
        EXPECT_EQ(out.counts.late, c.late) << c.what;
        EXPECT_EQ(out.counts.copies, c.copies) << c.what;
    }
    const Filtered out = filter(storedAs({0, 2, 3}));
    EXPECT_EQ(out.counts.missingBytes, device[1].deviceBytes);
}

// Memory stays bounded: past the bound, records are no longer remembered,
// and the reader is told that copies of them would not be recognised.
TEST(SequenceFilter, RemembersABoundedNumberOfRecords) {
    const auto device = deviceLog(messages);
    std::string log;
    for (std::size_t i = 0; i < device.size(); ++i) {
        log += stored(device[i], 7, i + 1);
    }
    log += stored(device[0], 7, 1) + stored(device[4], 7, 5);
    const Filtered out = filter(log, 3);
    EXPECT_EQ(out.counts.copies, 1U);  // the first, remembered
    EXPECT_EQ(out.records.size(), device.size() + 1);
    EXPECT_EQ(out.notes.back(),
              "more than 3 records in one of the device's log files: copies of the later ones are "
              "not recognised");
}

TEST(RecordPlace, OnlyAWholeLineOfNumbersIsAPlace) {
    EXPECT_TRUE(history::parsePlaceLine(placeLine(1, 2, 3, 4, 5)));
    const auto found = history::parsePlaceLine(placeLine(1, 2, 3, 4, 5) + "INFO");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, placeLine(1, 2, 3, 4, 5).size());
    EXPECT_EQ(found->place.offset, 3U);
    EXPECT_EQ(found->place.bytes, 5U);
    for (const std::string& bad :
         {std::string("\x1etallowfen run=1 seq=2 offset=3 device-bytes=4 bytes=5"),
          std::string("\x1etallowfen run=1 seq=2 offset=3 device-bytes=4 bytes=\n"),
          std::string("\x1etallowfen run=1 seq=2 offset=-3 device-bytes=4 bytes=5\n"),
          std::string("\x1etallowfen run=1 seq=2 offset=3 bytes=5\n"),
          std::string(
              "\x1etallowfen run=99999999999999999999 seq=2 offset=3 device-bytes=4 bytes=5\n"),
          std::string("tallowfen run=1 seq=2 offset=3 device-bytes=4 bytes=5\n")}) {
        EXPECT_FALSE(history::parsePlaceLine(bad)) << bad;
    }
}

}  // namespace
