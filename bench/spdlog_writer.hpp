#pragma once
// The well-known C++ logger set up for the service's job as closely as it
// allows: its rotating file sink at 5 MiB with one backup, a pattern that
// gives the same bytes as the service's records (colour, level, local time
// with its offset, message), flushed after every record, and when `synced`,
// fdatasync after every record and an fsync of the directory after each
// rotation (through its file-open hook). What it cannot do the same: its
// stdio buffer splits a record larger than the buffer into several writes;
// it numbers its backups (log.1.log) and never compresses them; it checks
// the file's real size only when its count says a rotation is due.

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace bench {

class SpdlogWriter {
public:
    SpdlogWriter(const std::string& path, const std::string& directory, std::size_t sizeLimit,
                 bool synced)
        : synced_(synced) {
        spdlog::file_event_handlers hooks;
        hooks.after_open = [this, directory](const spdlog::filename_t&, std::FILE* file) {
            fd_ = ::fileno(file);
            if (synced_) {
                const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir >= 0) {
                    ::fsync(dir);
                    ::close(dir);
                }
            }
        };
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, sizeLimit, 1,
                                                                           false, hooks);
        logger_ = std::make_unique<spdlog::logger>("bench", std::move(sink));
        logger_->set_pattern("\x1b[36mINFO\x1b[0m[%Y-%m-%dT%H:%M:%S%z] %v ");
        logger_->flush_on(spdlog::level::trace);
    }
    SpdlogWriter(const SpdlogWriter&) = delete;
    SpdlogWriter& operator=(const SpdlogWriter&) = delete;

    void write(std::string_view message) {
        logger_->log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
        if (synced_) {
            ::fdatasync(fd_);
        }
    }

private:
    bool synced_;
    int fd_ = -1;
    std::unique_ptr<spdlog::logger> logger_;
};

}  // namespace bench
