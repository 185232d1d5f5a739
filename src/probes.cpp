/*
 * Gets a probe's output by handing a fixed command line to a runner and turning a failed run into
 * an empty string. The overloads without parameters supply the real runner and the process's
 * logger; the others take theirs from the caller.
 */
#include "probes.hpp"

#include <array>

#include "app_logger.hpp"
#include "platform/process_runner.hpp"
#include "record_texts.hpp"

namespace {

platform::Result<std::string> runForReal(std::string_view program,
                                         std::span<const std::string> args) {
    return platform::runProcess(program, args);
}

std::string outputOrEmpty(platform::Result<std::string> result) {
    return result ? std::move(*result) : std::string();
}

}  // namespace

std::string getLsUsb(const ProcessRunner& run, logging::LevelLogger& log) {
    static const std::array<std::string, 2> args{"-c", "lsusb -t"};
    auto result = run("bash", args);
    if (!result) {
        // The record is the only trace of the failure: the empty string returned below is also
        // what a successful run without output gives.
        log.logAt(logging::LogLevel::error, usbProbeFailedText);
    }
    return outputOrEmpty(std::move(result));
}

std::string getDmesg(const ProcessRunner& run) {
    static const std::array<std::string, 2> args{"-c", "dmesg --level=err,warn,crit,alert,emerg"};
    return outputOrEmpty(run("bash", args));
}

std::string getLsUsb() {
    return getLsUsb(runForReal, appLogger);
}

std::string getDmesg() {
    return getDmesg(runForReal);
}
