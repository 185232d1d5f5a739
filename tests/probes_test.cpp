/*
 * Checks the exact command each probe hands to its runner and what it makes of the answer.
 * FakeRunner starts no process: it notes the call, then returns its fixed answer or an error,
 * while CaptureLogger collects what the probe logs.
 */
#include "probes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_logger.hpp"

using namespace std::string_literals;

namespace {

// Answers every run with `answer` and remembers what it was asked to run.
struct FakeRunner {
    std::optional<std::string> answer;  // nullopt: the run fails
    std::vector<std::string> calls;

    // The returned function points back to this object, which must outlive it.
    ProcessRunner runner() {
        return [this](std::string_view program, std::span<const std::string> args) {
            std::string call(program);
            for (const std::string& arg : args) {
                // The separator shows where arguments end: in "bash|-c|lsusb -t" the last argument
                // is the whole command line.
                call += "|" + arg;
            }
            calls.push_back(call);
            if (!answer) {
                return platform::Result<std::string>(
                    platform::unexpected(platform::Error{"fake run failed"}));
            }
            return platform::Result<std::string>(*answer);
        };
    }
};

TEST(Probes, RunTheirCommandLineThroughBash) {
    FakeRunner fake{.answer = "x", .calls = {}};
    CaptureLogger capture;
    getLsUsb(fake.runner(), capture.logger);
    getDmesg(fake.runner());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "bash|-c|lsusb -t",
                              "bash|-c|dmesg --level=err,warn,crit,alert,emerg",
                          }));
}

// A failed run and a silent successful one both return an empty string; only the record from
// getLsUsb tells them apart.
TEST(Probes, ReturnOutputWholeOrEmptyOnFailure) {
    struct Case {
        std::optional<std::string> answer;
        std::string result;
        std::vector<std::string> lsUsbRecords;  // getDmesg never writes one
    };
    const Case cases[] = {
        {"Bus 001\n  Port 1\n"s, "Bus 001\n  Port 1\n", {}},
        {"a\0b\xff no newline"s, "a\0b\xff no newline"s, {}},
        {""s, "", {}},  // success with nothing on stdout: no error record
        {std::nullopt, "", {"error:getLsUsb error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("<failure>"));
        FakeRunner fake{.answer = c.answer, .calls = {}};
        CaptureLogger capture;
        EXPECT_EQ(getLsUsb(fake.runner(), capture.logger), c.result);
        EXPECT_EQ(capture.records, c.lsUsbRecords);
        EXPECT_EQ(getDmesg(fake.runner()), c.result);
        // The same expectation again: a failing getDmesg must not add to the one record getLsUsb
        // left.
        EXPECT_EQ(capture.records, c.lsUsbRecords);
    }
}

}  // namespace
