#pragma once
// A LevelLogger whose records land in a list as "<level name>:<message>",
// with an output that refuses records longer than a size limit, as the log
// file does (in words of its own), and whose failure lines land in a memory
// file.

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "logging/level_logger.hpp"
#include "logging/log_level.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wall_clock_now.hpp"

class NameFormatter final : public logging::RecordFormatter {
public:
    std::string format(const logging::LogRecord& record) const override {
        return std::string(logging::levelName(record.level)) + ":" + std::string(record.message);
    }
};

class ListOutput final : public logging::LogOutput {
public:
    ListOutput(std::vector<std::string>& records, std::size_t sizeLimit)
        : records_(records), sizeLimit_(sizeLimit) {}
    platform::Result<> write(std::string_view record) override {
        if (record.size() > sizeLimit_) {
            return platform::unexpected(platform::Error{"list output refuses a record of " +
                                                        std::to_string(record.size()) + " bytes"});
        }
        records_.emplace_back(record);
        return {};
    }

private:
    std::vector<std::string>& records_;
    std::size_t sizeLimit_;
};

struct CaptureLogger {
    std::vector<std::string> records;
    platform::UniqueFd failures{::memfd_create("failures", MFD_CLOEXEC)};
    logging::LevelLogger logger;

    explicit CaptureLogger(std::size_t sizeLimit = 1000)
        : logger(std::make_unique<NameFormatter>(),
                 std::make_unique<ListOutput>(records, sizeLimit), logging::LogLevel::info,
                 &platform::wallClockNow, failures.get()) {}

    std::string failureLines() const {
        std::string text;
        char buffer[4096];
        off_t at = 0;
        ssize_t n = 0;
        while ((n = ::pread(failures.get(), buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return text;
    }
};
