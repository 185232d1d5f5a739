/*
 * Drives the monitor's pass, loop and pause with scripted input and compares the records written,
 * their order and the time slept. ScriptedProbes puts canned answers under the real getLsUsb and
 * getDmesg, so a scripted failure goes through the probes' own error handling before runPass sees
 * the output. The loop test swaps in lambdas that log their own calls, which puts probe runs,
 * records and pauses in one list. The pause is tested once with real signals on the real clock and
 * once on a simulated clock whose static state has to be set before use.
 */
#include "monitor.hpp"
#include "platform/monotonic_now.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_logger.hpp"
#include "probes.hpp"

using namespace std::string_literals;

namespace {

using Outputs = std::vector<std::optional<std::string>>;  // nullopt: the run fails
// Holds no value, which differs from "": that is a run that succeeded and printed nothing.
const std::optional<std::string> failed;

// The real probes over a runner that answers pass by pass from a script.
struct ScriptedProbes {
    // One answer per pass for each probe, in pass order.
    Outputs usb;
    Outputs dmesg;
    // Index of the next answer for each probe. The counters live here, not in the runner, because
    // the table builds a new runner for each call and the position has to carry over.
    std::size_t usbRuns = 0;
    std::size_t dmesgRuns = 0;

    // The runner keeps references to both arguments, so they must outlive it. Failed runs use up
    // an answer too.
    static ProcessRunner answering(const Outputs& outputs, std::size_t& runs) {
        return [&outputs, &runs](std::string_view, std::span<const std::string>) {
            // A run past the end of the script makes at() throw, so a probe that runs more often
            // than once per pass cannot go unnoticed.
            const auto& answer = outputs.at(runs++);
            if (!answer) {
                return platform::Result<std::string>(
                    platform::unexpected(platform::Error{"scripted run failed"}));
            }
            return platform::Result<std::string>(*answer);
        };
    }

    // The entries capture this object and the logger by address: both must stay in place while the
    // table is used. Only getLsUsb gets the logger, so a getDmesg failure shows up solely as an
    // empty output.
    std::array<SysCalls, 2> table(logging::LevelLogger& log) {
        return {
            SysCalls{.currVal = {},
                     .prevVal = {},
                     .SysCall = [this, &log] { return getLsUsb(answering(usb, usbRuns), log); }},
            SysCalls{.currVal = {},
                     .prevVal = {},
                     .SysCall = [this] { return getDmesg(answering(dmesg, dmesgRuns)); }},
        };
    }
};

// Each case makes one pass per scripted output. Take "A", failed, failed, "A": the first pass
// records A; the second logs the error and then an empty record, since the output went from A to
// empty; the third logs the error alone, as empty follows empty; the fourth records A again.
TEST(Monitor, RecordsEachChangedOutputWholeInProbeOrder) {
    const std::string big(1500, 'x');  // over the capture's size limit
    struct Case {
        std::string name;
        Outputs usb;
        Outputs dmesg;
        std::vector<std::string> records;
        // How many refused writes the logger should report; zero unless a case sets it.
        std::size_t failureLines = 0;
    };
    // Both values of a probe start empty, so an empty first output counts as no change and leaves
    // no record. "A B A" gives three records because an output is compared with the one just
    // before it, not with those seen earlier.
    const Case cases[] = {
        {"unchanged", {"A", "A", "A"}, {"K", "K", "K"}, {"info:A", "info:K"}},
        {"one byte changed",
         {"tree 1\n", "tree 2\n"},
         {"", ""},
         {"info:tree 1\n", "info:tree 2\n"}},
        {"only a trailing newline added",
         {"A", "A\n", "A\n"},
         {"", "", ""},
         {"info:A", "info:A\n"}},
        {"A B A", {"A", "B", "A"}, {"", "", ""}, {"info:A", "info:B", "info:A"}},
        {"bytes compared whole",
         {"a\0b"s, "a\0c"s, "a\0c"s},
         {"", "", ""},
         {"info:a\0b"s, "info:a\0c"s}},
        {"empty first", {"", "", "A"}, {"", "", ""}, {"info:A"}},
        {"non-empty, empty, empty, non-empty",
         {"A", "", "", "B"},
         {"", "", "", ""},
         {"info:A", "info:", "info:B"}},
        {"change in one probe writes nothing for the other",
         {"U", "U", "U2"},
         {"K", "K2", "K2"},
         {"info:U", "info:K", "info:K2", "info:U2"}},
        {"getLsUsb failing from the start",
         {failed, failed, failed},
         {"K", "K", "K"},
         {"error:getLsUsb error", "info:K", "error:getLsUsb error", "error:getLsUsb error"}},
        {"getLsUsb failing after output",
         {"A", failed, failed, "A"},
         {"", "", "", ""},
         {"info:A", "error:getLsUsb error", "info:", "error:getLsUsb error", "info:A"}},
        {"getDmesg failing from the start", {"", "", ""}, {failed, failed, failed}, {}},
        {"getDmesg failing after output",
         {"", "", "", ""},
         {"K", failed, failed, "K"},
         {"info:K", "info:", "info:K"}},
        {"record over the size limit: reported once, counted as recorded",
         {big, big, big, "A"},
         {"K", "K", "K", "K"},
         {"info:K", "info:A"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both probes run in every pass; a shorter dmesg script would run out and throw halfway
        // through the case.
        ASSERT_EQ(c.usb.size(), c.dmesg.size());
        CaptureLogger capture;
        ScriptedProbes probes{.usb = c.usb, .dmesg = c.dmesg};
        auto table = probes.table(capture.logger);
        for (std::size_t pass = 0; pass < c.usb.size(); ++pass) {
            runPass(table, capture.logger);
            for (const SysCalls& probe : table) {
                EXPECT_EQ(probe.currVal, probe.prevVal);  // equal between passes
            }
        }
        EXPECT_EQ(capture.records, c.records);
        // An oversized output is refused in the first pass but still becomes the previous value,
        // so the two passes that repeat it add no second report.
        const std::string lines = capture.failureLines();
        std::size_t count = 0;
        // Stepping one past each match keeps find from returning the same one for ever.
        for (std::size_t at = 0; (at = lines.find("Failed to write to log, list output refuses ",
                                                  at)) != std::string::npos;
             ++at) {
            ++count;
        }
        EXPECT_EQ(count, c.failureLines) << lines;
    }
}

TEST(Monitor, PausesOnlyAfterBothProbesAndTheirRecords) {
    std::vector<std::string> events;
    // Records go to the event list too, so their place between calls shows.
    class EventOutput final : public logging::LogOutput {
    public:
        // Keeps a reference, so the event list must outlive the logger that owns this output.
        explicit EventOutput(std::vector<std::string>& events) : events_(events) {}
        platform::Result<> write(std::string_view record) override {
            events_.push_back("record " + std::string(record));
            return {};
        }

    private:
        std::vector<std::string>& events_;
    };
    logging::LevelLogger log(std::make_unique<NameFormatter>(),
                             std::make_unique<EventOutput>(events), logging::LogLevel::info);
    int usbRuns = 0;
    std::array<SysCalls, 2> table{
        SysCalls{.currVal = {},
                 .prevVal = {},
                 .SysCall =
                     [&] {
                         events.push_back("usb");
                         // Integer division gives "0", "0", "1" over three runs: the second pass
                         // has nothing new to record and the third does.
                         return std::to_string(usbRuns++ / 2);
                     }},
        SysCalls{.currVal = {},
                 .prevVal = {},
                 .SysCall =
                     [&] {
                         events.push_back("dmesg");
                         return "K"s;
                     }},
    };
    // Three passes, and the expected list shows a pause after the last one as well.
    runMonitor(
        table, log, [&] { events.push_back("pause"); }, 3);
    EXPECT_EQ(events, (std::vector<std::string>{"usb", "record info:0", "dmesg", "record info:K",
                                                "pause",                  //
                                                "usb", "dmesg", "pause",  //
                                                "usb", "record info:1", "dmesg", "pause"}));
}

using platform::monotonicNow;

// The handler can break in at nearly any point of the test thread, so it does no more than bump
// this atomic.
std::atomic<int> interruptions{0};
void countInterruption(int) {
    ++interruptions;
}

TEST(Monitor, PauseLastsItsFullLengthThroughSignals) {
    // A handler without SA_RESTART makes every signal interrupt the sleep; a
    // pause that restarted with the full length each time would also pass
    // here, but one that gave up early would not.
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = countInterruption;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &old);
    interruptions = 0;

    // Taken here because inside the lambda pthread_self would name the interrupting thread.
    const pthread_t sleeper = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(sleeper, SIGUSR1);
            // At one signal every 20 ms, a 300 ms pause can be hit about fifteen times.
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
    });
    const auto pause = std::chrono::milliseconds{300};
    const auto start = monotonicNow();
    pauseMonotonic(pause);
    const auto slept = monotonicNow() - start;
    // The thread has to be joined before the old handler returns: under the default action a late
    // SIGUSR1 would end the test process.
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    // Only a lower bound, since a loaded machine may wake the thread late.
    EXPECT_GE(slept, pause);
    // At least one signal arrived during the pause (ThreadSanitizer holds
    // signals back until the sleep returns, so more cannot be counted on).
    EXPECT_GE(interruptions.load(), 1);
}

// A simulated monotonic clock: each sleep is cut short by a signal after the
// next scripted advance, until the script runs out; then it sleeps to its
// deadline.
struct SimulatedMonotonic {
    // Static because the clock is given static functions, which carry no object. The values
    // outlast a test, so each user sets all three first.
    static inline std::chrono::nanoseconds time{};
    static inline std::vector<std::chrono::nanoseconds> advances;
    static inline std::vector<std::chrono::nanoseconds> deadlines;

    static std::chrono::nanoseconds now() { return time; }
    static int sleepUntil(std::chrono::nanoseconds deadline) {
        deadlines.push_back(deadline);
        // The current call is already counted, so call n uses advance n - 1. With four advances,
        // calls one to four are interrupted and the fifth completes.
        if (deadlines.size() <= advances.size()) {
            time += advances[deadlines.size() - 1];
            // The error is the return value, as with clock_nanosleep, not errno.
            return EINTR;
        }
        // Keeps the clock from running backwards if an advance has already carried it past the
        // deadline.
        time = std::max(time, deadline);
        return 0;
    }
};

TEST(Monitor, AnInterruptedPauseResumesTowardsTheSameDeadline) {
    using namespace std::chrono_literals;
    // The wall clock has no part in it: the pause reads this clock only, so
    // setting the date during a pause moves neither its start nor its end.
    SimulatedMonotonic::time = 5000s;
    // From 5000 s the clock goes to 5001, 5301, 5301 and 5899.5 s, half a second short of the end.
    // The zero advance is an interruption without any progress.
    SimulatedMonotonic::advances = {1s, 300s, 0s, 598s + 500ms};
    SimulatedMonotonic::deadlines.clear();
    const MonotonicClock clock{&SimulatedMonotonic::now, &SimulatedMonotonic::sleepUntil};
    pauseMonotonic(passPause, clock);
    // Five sleeps, all to 5900 s: the deadline is fixed once at the start, not worked out again
    // from the time left after each signal.
    EXPECT_EQ(SimulatedMonotonic::deadlines,
              std::vector<std::chrono::nanoseconds>(5, std::chrono::nanoseconds{5900s}));
    EXPECT_EQ(SimulatedMonotonic::time, 5900s);
}

}  // namespace
