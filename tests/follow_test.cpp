// tallowfen-history -f, with the waits between looks scripted: each wait
// does what a writer would do next (append a record, rotate, truncate, make
// a device's directory), so that what each look shows is exact and no test
// depends on how long anything takes. Then the follower of a fleet with
// room for one device at a time, so that devices are let go and read again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "history/history_tool.hpp"
#include "history/model/fleet_follower.hpp"
#include "history/views/text_writer.hpp"
#include "platform/file_system.hpp"
#include "scratch_dir.hpp"
#include "tool_run.hpp"

namespace {

using testing_support::ScratchDir;

// Records as a collector stores them (tool_run.hpp).
using testing_support::record;
const std::string& startup = testing_support::startupRecordText;
const std::string root = "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n";
const std::string hub = "    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n";
const std::string stick =
    "        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n";
const std::string kernelLine = "[  905.100000] hwmon hwmon1: Undervoltage detected!\n";

void append(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

// Runs the tool with `args`; the n-th wait (from 1) does `steps[n - 1]`,
// and the tool is stopped at the wait after the last step.
struct Followed {
    int status;
    std::string out;
    std::string err;
};
Followed follow(std::vector<std::string> args, const std::vector<std::function<void()>>& steps) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    history::ToolIo io{platform::posixFileSystem()};
    io.zone = history::utcZone();
    std::size_t waits = 0;
    io.wait = [&](std::chrono::milliseconds) {
        if (waits < steps.size()) {
            steps[waits]();
        }
        return ++waits <= steps.size();
    };
    const int status = history::runHistoryTool(views, io);
    return {status, io.out, io.err};
}

const auto nothing = [] {};

const std::string plugged =
    "2026-03-04T09:15:00Z  usb      1 device added (1 interface)\n"
    "  + 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n";
const std::string pulled =
    "2026-03-04T09:30:00Z  usb      1 device removed (1 interface)\n"
    "  - 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n";

// The last entry first; then a plug written in two pieces across a rotation
// (the service's log moved aside, a new log.log), shown whole once its log
// stopped growing; then the unplug, compared with the tree before it.
TEST(Follow, OneDeviceAcrossARotation) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string log = dir / "log.log";
    ASSERT_TRUE(testing_support::writeFile(log, record("09:00:00", startup) +
                                                    record("09:00:00", root + hub) +
                                                    record("09:00:00", kernelLine)));
    const std::string plug = record("09:15:00", root + hub + stick);
    const std::string half = plug.substr(0, plug.size() / 2);
    const Followed run = follow(
        {"-f", "-n1", dir.path()},
        {
            [&] { append(log, half); },
            nothing,
            [&] {
                ASSERT_EQ(
                    std::rename(log.c_str(), (dir / "log-2026-03-04T09-16-00.000.log").c_str()), 0);
                append(log, plug.substr(half.size()));
            },
            nothing,
            nothing,
            [&] { append(log, record("09:30:00", root + hub)); },
            nothing,
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "2026-03-04T09:00:00Z  kernel   baseline after the first start: 1 line\n  = " +
                  kernelLine + plugged + pulled);
    EXPECT_EQ(run.err, "");
}

// A log truncated in place (logrotate's copytruncate) is read again from its
// start; a record torn off by a write that stopped part-way is a note, the
// record after it read as itself. The filter applies to what comes.
TEST(Follow, TruncationAndATornRecord) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string log = dir / "log.log";
    ASSERT_TRUE(testing_support::writeFile(log, record("09:00:00", startup) +
                                                    record("09:00:00", root + hub) +
                                                    record("09:00:00", kernelLine)));
    const Followed run = follow(
        {"--follow", "--lines=0", "--kind", "usb,note", dir.path()},
        {
            [&] {
                ASSERT_EQ(::truncate(log.c_str(), 0), 0);
                append(log, record("09:15:00", root + hub + stick));
            },
            nothing,
            [&] {
                append(log, "\x1b[36mINFO\x1b[0m[2026-03-04T09:20:00Z] /:  Bus 01.Port 1: Dev");
                append(log, "\x1b[36mINFO\x1b[0m[2026-03-04T09:30:00Z] " + root + hub + " \n");
            },
            nothing,
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "2026-03-04T09:15:00Z  usb      1 device added (1 interface)\n"
              "  + 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n"
              "2026-03-04T09:20:00Z  note     a record torn off where the next one begins (a "
              "write that failed part-way); not used\n" +
                  pulled);
    EXPECT_EQ(run.err, "tallowfen-history: " + dir / "log.log" +
                           " was truncated: read again from its start\n");
}

// A collector's copy (place lines after each record): a record shows once
// its place line is there, not while only the record is; a record the
// collector stored again (sent again after a reconnection) shows once.
TEST(Follow, ACollectorsCopyThroughTheSequenceFilter) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string log = dir / "log.log";
    std::uint64_t offset = 0;
    std::uint64_t seq = 0;
    // The record as the collector stores it, and its place line.
    const auto placed = [&](const std::string& stored) {
        const std::string line = "\x1etallowfen run=7 seq=" + std::to_string(++seq) +
                                 " offset=" + std::to_string(offset) +
                                 " device-bytes=" + std::to_string(stored.size()) +
                                 " bytes=" + std::to_string(stored.size()) + "\n";
        offset += stored.size();
        return std::pair{stored, line};
    };
    const auto whole = [](const std::pair<std::string, std::string>& record) {
        return record.first + record.second;
    };
    // One after the other: the place lines count the device's records.
    const auto first = placed(record("09:00:00", startup));
    const auto tree = placed(record("09:00:00", root + hub));
    ASSERT_TRUE(testing_support::writeFile(log, whole(first) + whole(tree)));
    const auto plug = placed(record("09:15:00", root + hub + stick));
    const auto pull = placed(record("09:30:00", root + hub));
    const Followed run = follow({"-f", "-n", "0", dir.path()},
                                {
                                    [&] { append(log, whole(plug)); },
                                    nothing,
                                    [&] { append(log, whole(plug)); },  // stored again
                                    nothing,
                                    [&] { append(log, pull.first); },
                                    nothing,
                                    nothing,
                                    [&] { append(log, pull.second); },
                                    nothing,
                                });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, plugged + pulled);
    EXPECT_EQ(run.err, "");
}

// A fleet: the last entries of all, then new entries naming their devices,
// and a device directory that appears, read from its start.
TEST(Follow, AFleetAndADeviceThatAppears) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const char* device : {"board-a", "board-b"}) {
        ASSERT_EQ(::mkdir((dir / device).c_str(), 0755), 0);
        ASSERT_TRUE(testing_support::writeFile(
            dir / device + "/log.log",
            record("09:00:00", startup) + record("09:00:00", root + hub)));
    }
    const Followed run =
        follow({"--fleet", dir.path(), "-f", "-n", "1", "--json"},
               {
                   [&] { append(dir / "board-b/log.log", record("09:15:00", root + hub + stick)); },
                   nothing,
                   [&] {
                       ASSERT_EQ(::mkdir((dir / "board-c").c_str(), 0755), 0);
                       append(dir / "board-c/log.log", record("09:20:00", startup));
                   },
                   nothing,
               });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              R"({"time":"2026-03-04T09:00:00Z","utc":"2026-03-04T09:00:00Z","device":"board-b",)"
              R"("kind":"usb-baseline","after":"first-start","usb_devices":[{"path":"1-2",)"
              R"("dev":2,)"
              R"("speed":"480M","interfaces":[{"if":0,"class":"Hub","driver":"hub/4p"}]}],)"
              R"("buses":[{"path":"usb1","driver":"xhci_hcd/4p","speed":"480M"}]})"
              "\n"
              R"({"time":"2026-03-04T09:15:00Z","utc":"2026-03-04T09:15:00Z","device":"board-b",)"
              R"("kind":"usb-change","across_restart":false,"usb_removed":[],"usb_added":[{"path":)"
              R"("1-2.3",)"
              R"("dev":4,"speed":"480M","interfaces":[{"if":0,"class":"Mass Storage",)"
              R"("driver":"usb-storage"}]}],"buses_removed":[],"buses_added":[]})"
              "\n"
              R"({"time":"2026-03-04T09:20:00Z","utc":"2026-03-04T09:20:00Z","device":"board-c",)"
              R"("kind":"restart"})"
              "\n");
    EXPECT_EQ(run.err, "");
}

// Entries as the follower hands them on, each line naming its device.
class Collected final : public history::FollowView {
public:
    std::unique_ptr<history::FollowSink> open(const std::string& device, bool) override {
        ++opened[device];
        return std::make_unique<Sink>(*this, device);
    }
    void problem(const std::string& text) override { out += "problem: " + text + "\n"; }

    std::string out;
    std::map<std::string, int> opened;

private:
    class Sink final : public history::FollowSink {
    public:
        Sink(Collected& view, std::string device) : view_(view), device_(std::move(device)) {}
        void add(history::Entry&& entry, bool replayed) override {
            if (!replayed) {
                const history::TimeText utc(history::utcZone(), true);
                history::DeviceColumn column;
                column.listed(device_);
                history::writeText(entry, {false, utc, &column}, view_.out, device_);
            }
        }
        void settle(bool) override {}
        void tell(const std::string& text) override { view_.out += "told: " + text + "\n"; }

    private:
        Collected& view_;
        std::string device_;
    };
};

// Whether each write leaves the file's time of change as the write set it,
// or sets it back to 2001 as a collector whose clock is far behind the
// reader's would (or a tree on a file server with its own clock): a change
// must show either way.
struct FileTimes {
    const char* name;
    bool setBack;
};

class FleetFollowerTimes : public testing::TestWithParam<FileTimes> {
protected:
    void write(const std::string& path, const std::string& bytes, bool whole = false) const {
        if (whole) {
            ASSERT_TRUE(testing_support::writeFile(path, bytes));
        } else {
            append(path, bytes);
        }
        if (GetParam().setBack) {
            const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        }
    }
};

// Room for one device: the other is let go, and read again up to the last
// record shown once its log changes, so that a change still shows as a
// change and nothing shows twice. A log replaced whole while its device was
// let go is said, and followed from its end.
TEST_P(FleetFollowerTimes, DevicesLetGoAreReadAgainUpToWhereTheyWere) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string a = dir / "a/log.log";
    const std::string b = dir / "b/log.log";
    for (const std::string& log : {a, b}) {
        ASSERT_EQ(::mkdir(log.substr(0, log.rfind('/')).c_str(), 0755), 0);
        write(log, record("09:00:00", startup) + record("09:00:00", root + hub), true);
    }
    Collected view;
    history::FleetFollower follower(platform::posixFileSystem(),
                                    history::ReadRequest{dir.path(), true, {}}, view,
                                    history::FollowLimits{1, 1 << 20});
    // The first reading ended after the tree in both; marks as it gives them.
    for (const char* device : {"a", "b"}) {
        history::DeviceReport report = history::readDevice(
            platform::posixFileSystem(), {-1, device, dir / device}, [](history::Entry&&) {}, {});
        follower.read(device, report.lastWhole, report.logStamp);
    }
    const auto look = [&] {
        ASSERT_TRUE(follower.look());
        ASSERT_TRUE(follower.look());  // the record's log stopped growing
    };
    write(a, record("09:15:00", root + hub + stick));
    look();
    write(b, record("09:16:00", root + hub + stick));
    look();
    write(a, record("09:30:00", root + hub));
    look();
    EXPECT_EQ(follower.followed(), 1U);
    // b let go, its log replaced while it was: nothing of it is shown again.
    write(b, record("10:00:00", startup), true);
    look();
    write(b, record("10:01:00", root));
    look();
    EXPECT_EQ(view.out,
              "2026-03-04T09:15:00Z  a  usb      1 device added (1 interface)\n"
              "  + 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n"
              "2026-03-04T09:16:00Z  b  usb      1 device added (1 interface)\n"
              "  + 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n"
              "2026-03-04T09:30:00Z  a  usb      1 device removed (1 interface)\n"
              "  - 1-2.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage\n"
              "told: " +
                  dir / "b" +
                  ": the last record shown before is no longer in the log; going on "
                  "from its end\n"
                  "2026-03-04T10:01:00Z  b  usb      baseline after the first start: "
                  "0 devices (0 interfaces) on 1 bus\n"
                  "  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n");
    // Each device was read again each time it became active after another.
    EXPECT_GE(view.opened["a"], 2);
    EXPECT_GE(view.opened["b"], 2);
}

INSTANTIATE_TEST_SUITE_P(FleetFollower, FleetFollowerTimes,
                         testing::Values(FileTimes{"AsWritten", false},
                                         FileTimes{"SetFarBack", true}),
                         [](const testing::TestParamInfo<FileTimes>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
