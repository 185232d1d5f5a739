/*
 * Drives the logger with a probe formatter and a capturing output, so that a test can see which
 * steps a record went through: clock read, formatting, write. The harness owns the call counter
 * and the written text, and the probes inside the logger hold references to them. The clock
 * counter is shared by the whole process, so a test that checks it sets it to zero first. Failed
 * writes are observed from outside, through a descriptor handed to the logger for its failure
 * lines.
 */
#include "logging/level_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

#include "logging/text_formatter.hpp"

using logging::LevelLogger;
using logging::LogLevel;
using logging::LogRecord;

namespace {

std::atomic<int> clockReads{0};
std::chrono::system_clock::time_point countingClock() {
    ++clockReads;
    return std::chrono::system_clock::time_point{};
}

// Formats a record as "<level>:<message>|" and counts the calls.
class ProbeFormatter final : public logging::RecordFormatter {
public:
    explicit ProbeFormatter(std::atomic<int>& calls) : calls_(calls) {}
    std::string format(const LogRecord& record) const override {
        ++calls_;
        return std::to_string(std::to_underlying(record.level)) + ":" +
               std::string(record.message) + "|";
    }

private:
    // A reference, so the const format() can still count, and the test can read the total after
    // the logger has taken ownership of the formatter.
    std::atomic<int>& calls_;
};

// Keeps every write; fails with `failure` when it is set. Writes each record
// in two halves with a yield between, so that unserialised callers would mix.
class CaptureOutput final : public logging::LogOutput {
public:
    CaptureOutput(std::string& sink, std::string failure)
        : sink_(sink), failure_(std::move(failure)) {}
    platform::Result<> write(std::string_view record) override {
        // A failing output leaves the sink untouched and returns the text that the failure line is
        // expected to end with.
        if (!failure_.empty()) {
            return platform::unexpected(platform::Error{failure_});
        }
        const std::size_t half = record.size() / 2;
        sink_.append(record.substr(0, half));
        std::this_thread::yield();
        sink_.append(record.substr(half));
        return {};
    }

private:
    std::string& sink_;
    std::string failure_;
};

// The counter and the text are declared before the logger because its probes refer to them:
// members are destroyed in reverse order, so the logger goes first.
struct Harness {
    std::atomic<int> formats{0};
    std::string written;
    LevelLogger logger;
    explicit Harness(std::string failure = "", int failureFd = 2)
        : logger(std::make_unique<ProbeFormatter>(formats),
                 std::make_unique<CaptureOutput>(written, std::move(failure)), LogLevel::info,
                 &countingClock, failureFd) {}
};

TEST(LevelLogger, ThresholdInfoMakesLevelsZeroToFourOnly) {
    for (std::uint32_t level = 0; level <= 8; ++level) {
        SCOPED_TRACE(level);
        Harness h;
        clockReads = 0;
        // The s suffix keeps the zero byte and what follows it; a plain literal would end after
        // "m". The level's digit makes each message different.
        const std::string message = "m\0\xff\n"s + std::to_string(level);
        h.logger.logAt(LogLevel{level}, message);
        const bool made = level <= 4;
        // A record above the threshold must cost nothing: neither the clock nor the formatter may
        // be called for it.
        EXPECT_EQ(clockReads.load(), made ? 1 : 0);
        EXPECT_EQ(h.formats.load(), made ? 1 : 0);
        EXPECT_EQ(h.written, made ? std::to_string(level) + ":" + message + "|" : "");
    }
}

TEST(LevelLogger, DefaultsAreInfoAndStandardError) {
    LevelLogger logger;
    EXPECT_EQ(logger.threshold.load(), LogLevel::info);
    EXPECT_NE(dynamic_cast<logging::StandardErrorOutput*>(logger.output.get()), nullptr);
    EXPECT_NE(dynamic_cast<logging::TextFormatter*>(logger.recordFormatter.get()), nullptr);
}

// A datagram-like socket keeps the boundary of every write(2), so each
// failure line must arrive as one whole message.
TEST(LevelLogger, EachFailedWriteGivesOneWholeFailureLine) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    Harness h("open /var/log/x/log.log: permission denied", fds[1]);
    for (int i = 0; i < 3; ++i) {
        h.logger.logAt(LogLevel::info, "record");
    }
    h.logger.logAt(LogLevel::debug, "not made, so no line");
    ::close(fds[1]);
    std::vector<std::string> lines;
    char buffer[512];
    ssize_t n = 0;
    // Closing the writing end above is what ends this loop: recv gives the queued messages first,
    // then 0. With that end open it would block.
    while ((n = ::recv(fds[0], buffer, sizeof buffer, 0)) > 0) {
        lines.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    EXPECT_EQ(lines,
              std::vector<std::string>(
                  3, "Failed to write to log, open /var/log/x/log.log: permission denied\n"));
}

TEST(LevelLogger, FailureLineToAVanishedReaderIsIgnored) {
    // The service ignores SIGPIPE at start; the logger must then simply go on.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // With the reading end closed, each write to the pipe fails with EPIPE, so both the record and
    // its failure line are lost.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    Harness h("disk gone", fds[1]);
    h.logger.logAt(LogLevel::error, "a");
    h.logger.logAt(LogLevel::error, "b");
    EXPECT_EQ(h.formats.load(), 2);
    ::close(fds[1]);
    (void)std::signal(SIGPIPE, previous);
}

TEST(LevelLogger, RecordsFromSeveralThreadsNeverInterleave) {
    Harness h;
    constexpr int threads = 4;
    constexpr int perThread = 300;
    std::vector<std::thread> workers;
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            // Thread 1 at i = 52 gives three letters and the number, "4:bbb52|". Letter and number
            // together make all 1200 records distinct.
            expected.insert(
                "4:" +
                std::string(static_cast<std::size_t>(1 + (i % 50)), static_cast<char>('a' + t)) +
                std::to_string(i) + "|");
        }
        workers.emplace_back([&h, t] {
            for (int i = 0; i < perThread; ++i) {
                h.logger.logAt(LogLevel::info, std::string(static_cast<std::size_t>(1 + (i % 50)),
                                                           static_cast<char>('a' + t)) +
                                                   std::to_string(i));
            }
        });
    }
    // The captured text has no lock of its own, so it is read only after every worker has ended.
    for (auto& w : workers) {
        w.join();
    }
    std::multiset<std::string> seen;
    std::size_t start = 0;
    for (std::size_t end = h.written.find('|'); end != std::string::npos;
         end = h.written.find('|', start)) {
        seen.insert(h.written.substr(start, end + 1 - start));
        start = end + 1;
    }
    // Nothing may follow the last bar, as a torn record would.
    EXPECT_EQ(start, h.written.size());
    // The multiset keeps duplicates, so a record written twice fails here just as a lost or mixed
    // one does.
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), expected.begin(), expected.end()));
}

}  // namespace
