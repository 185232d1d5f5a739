#include "report/write_ways.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "report/sample_text.hpp"
#include "report/scratch.hpp"
#include "sampling.hpp"
#include "spdlog_writer.hpp"

namespace report {

namespace fs = std::filesystem;
using bench::secondsOf;
using logging::LogLevel;

const char* nameOf(Way way) {
    switch (way) {
        case Way::service:
            return "service";
        case Way::bareSynced:
            return "bare_sync";
        case Way::bare:
            return "bare";
        case Way::spdlogSynced:
            return "spdlog_sync";
        case Way::spdlog:
        default:
            return "spdlog";
    }
}

namespace {

class Writer {
public:
    virtual ~Writer() = default;
    virtual void write() = 0;
    // Returns once nothing the writer started in the background still runs.
    virtual void settle() {}
};

// The service's path: the logger with the installed layout and log file
// settings (5 MiB, one compressed backup) in the scratch directory.
class ServiceWriter final : public Writer {
public:
    ServiceWriter(const fs::path& dir, const Payload& payload)
        : path_((dir / "log.log").string()), message_(payload.message) {
        logging::LogFileSettings settings = logging::installedLogFileSettings;
        settings.filePath = path_;
        // The pause a rotation leaves for log shippers is idle time, not work.
        settings.quietSecondsBeforeRotation = 0;
        auto file = std::make_unique<logging::RotatingLogFile>(settings);
        file_ = file.get();
        logger_ = std::make_unique<logging::LevelLogger>(
            std::make_unique<logging::TextFormatter>(logging::installedFormatSettings),
            std::move(file), LogLevel::info);
    }
    void write() override { logger_->logAt(LogLevel::info, message_); }
    void settle() override { file_->waitForBackupPassForTesting(); }

private:
    std::string path_;  // the settings only point at it
    std::string_view message_;
    logging::RotatingLogFile* file_;
    std::unique_ptr<logging::LevelLogger> logger_;
};

// The floor: the finished record in one write(2) to a file opened for
// appending, and fdatasync when synced. At 5 MiB the file is renamed over
// the one backup and a new one opened; nothing else.
class BareWriter final : public Writer {
public:
    BareWriter(const fs::path& dir, const Payload& payload, bool synced)
        : path_((dir / "log.log").string()),
          aside_((dir / "log-backup.log").string()),
          record_(payload.record),
          synced_(synced) {
        open();
        struct stat st {};
        ::fstat(fd_, &st);
        size_ = static_cast<std::size_t>(st.st_size);
    }
    ~BareWriter() override { ::close(fd_); }
    BareWriter(const BareWriter&) = delete;
    BareWriter& operator=(const BareWriter&) = delete;

    void write() override {
        if (size_ + record_.size() > sizeLimit) {
            ::close(fd_);
            if (::rename(path_.c_str(), aside_.c_str()) != 0) {
                std::perror("bare rename");
                std::exit(1);
            }
            open();
            size_ = 0;
        }
        if (::write(fd_, record_.data(), record_.size()) != static_cast<ssize_t>(record_.size())) {
            std::perror("bare write");
            std::exit(1);
        }
        size_ += record_.size();
        if (synced_) {
            ::fdatasync(fd_);
        }
    }

private:
    void open() { fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

    std::string path_;
    std::string aside_;
    std::string_view record_;
    bool synced_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

class SpdlogSinkWriter final : public Writer {
public:
    SpdlogSinkWriter(const fs::path& dir, const Payload& payload, bool synced)
        : message_(payload.message),
          logger_((dir / "log.log").string(), dir.string(), sizeLimit, synced) {}
    void write() override { logger_.write(message_); }

private:
    std::string_view message_;
    bench::SpdlogWriter logger_;
};

std::unique_ptr<Writer> makeWriter(Way way, const fs::path& dir, const Payload& payload) {
    switch (way) {
        case Way::service:
            return std::make_unique<ServiceWriter>(dir, payload);
        case Way::bareSynced:
        case Way::bare:
            return std::make_unique<BareWriter>(dir, payload, way == Way::bareSynced);
        case Way::spdlogSynced:
        case Way::spdlog:
        default:
            return std::make_unique<SpdlogSinkWriter>(dir, payload, way == Way::spdlogSynced);
    }
}

// A log file of `bytes` that has reached the disk, as record-by-record
// syncing would have left it.
void prefill(const fs::path& path, const std::string& record, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t done = 0;
    while (done < bytes) {
        const std::size_t n = std::min(record.size(), bytes - done);
        if (::write(fd, record.data(), n) != static_cast<ssize_t>(n)) {
            std::perror("prefill");
            std::exit(1);
        }
        done += n;
    }
    ::fsync(fd);
    ::close(fd);
}

// The records that fit in one log file after the first; 0 when a second
// record would always rotate it.
int recordsBetweenRotations(std::size_t recordBytes) {
    return static_cast<int>(sizeLimit / recordBytes) - 1;
}

// Seconds per record: after one record has opened the file, up to three
// bursts of `count` records that all fit in it without a rotation, the
// fastest counted. A burst that another process's work slowed down (on a
// shared machine the CPU or the disk) tells nothing about the writer.
double steadySample(Way way, const Payload& payload, int count, const fs::path& work) {
    const Scratch dir(work);
    auto writer = makeWriter(way, dir.path(), payload);
    writer->write();
    writer->settle();
    const int bursts = std::clamp(recordsBetweenRotations(payload.record.size()) / count, 1, 3);
    double best = 0;
    for (int burst = 0; burst < bursts; ++burst) {
        const double t = secondsOf([&] {
            for (int i = 0; i < count; ++i) {
                writer->write();
            }
        });
        best = burst == 0 ? t : std::min(best, t);
    }
    writer->settle();
    return best / count;
}

// Seconds for the one record that rotates a full file: the file is filled
// to half a record short of the limit by that record, then written. The
// background pass it starts is awaited outside the time.
double rotationSample(Way way, const Payload& payload, const fs::path& work) {
    const Scratch dir(work);
    const std::size_t size = payload.record.size();
    const std::size_t fill = sizeLimit > size + size / 2 ? sizeLimit - size - size / 2 : 0;
    prefill(dir.path() / "log.log", payload.record, fill);
    auto writer = makeWriter(way, dir.path(), payload);
    writer->write();
    writer->settle();
    const double t = secondsOf([&] { writer->write(); });
    writer->settle();
    return t;
}

// Per record, the steady cost plus a rotation's extra cost spread over the
// records of one 5 MiB file.
double amortised(double steady, double rotation, std::size_t recordBytes) {
    const double perFile =
        std::floor(static_cast<double>(sizeLimit) / static_cast<double>(recordBytes));
    return steady + (rotation - steady) / perFile;
}

bool syncs(Way way) {
    return way == Way::service || way == Way::bareSynced || way == Way::spdlogSynced;
}

// Seconds per record of each of `ways` (median of `count`), written record
// by record in turn, each to a file of its own, their order alternating: a
// sync waits for a disk that other processes share, and its latency drifts
// within seconds, so the compared writers take turns rather than runs.
std::vector<double> turnTakingSample(const std::vector<Way>& ways, const Payload& payload,
                                     int count, const fs::path& work) {
    std::vector<std::unique_ptr<Scratch>> dirs;
    std::vector<std::unique_ptr<Writer>> writers;
    for (const Way way : ways) {
        dirs.push_back(std::make_unique<Scratch>(work));
        writers.push_back(makeWriter(way, dirs.back()->path(), payload));
        writers.back()->write();
        writers.back()->settle();
    }
    std::vector<std::vector<double>> times(ways.size());
    for (int i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const std::size_t w = i % 2 == 0 ? k : ways.size() - 1 - k;
            times[w].push_back(secondsOf([&] { writers[w]->write(); }));
        }
    }
    std::vector<double> medians;
    for (std::size_t w = 0; w < ways.size(); ++w) {
        writers[w]->settle();
        medians.push_back(bench::summarise(times[w]).median);
    }
    return medians;
}

}  // namespace

std::vector<WayResult> measureWays(const std::vector<Way>& ways, std::size_t bytes, int rounds,
                                   const Plan& plan, const fs::path& work) {
    const Payload payload = payloadOf(bytes);
    const int room = recordsBetweenRotations(payload.record.size());
    std::vector<WayResult> results;
    std::vector<Way> synced;
    int syncedCount = room >= 1 ? std::min(2000, room) : 0;
    for (const Way way : ways) {
        WayResult r{.way = way, .count = 0, .perRecord = {}, .rotation = {}};
        if (room >= 1) {
            // Three bursts of this many make one sample of about sampleSeconds;
            // the synced writers take turns over that many records each.
            const int most = std::min(2000, room >= 3 ? room / 3 : room);
            const double t = steadySample(way, payload, std::min(3, most), work);
            r.count =
                std::clamp(static_cast<int>(plan.sampleSeconds / 3 / t), std::min(3, most), most);
            if (syncs(way)) {
                syncedCount = std::min(
                    syncedCount,
                    std::clamp(static_cast<int>(plan.sampleSeconds / t), std::min(3, room), room));
            }
        }
        if (syncs(way)) {
            synced.push_back(way);
        }
        results.push_back(std::move(r));
    }
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> rotation(results.size());
        for (std::size_t k = 0; k < results.size(); ++k) {
            const std::size_t i = round % 2 == 0 ? k : results.size() - 1 - k;
            rotation[i] = rotationSample(results[i].way, payload, work);
        }
        std::vector<double> steady = rotation;
        if (room >= 1) {
            const std::vector<double> turns = turnTakingSample(synced, payload, syncedCount, work);
            for (std::size_t i = 0; i < results.size(); ++i) {
                if (syncs(results[i].way)) {
                    steady[i] = turns[static_cast<std::size_t>(
                        std::ranges::find(synced, results[i].way) - synced.begin())];
                } else {
                    steady[i] = steadySample(results[i].way, payload, results[i].count, work);
                }
            }
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            results[i].rotation.push_back(rotation[i]);
            results[i].perRecord.push_back(
                amortised(steady[i], rotation[i], payload.record.size()));
        }
    }
    return results;
}

const WayResult& resultOf(const std::vector<WayResult>& results, Way way) {
    return *std::ranges::find(results, way, &WayResult::way);
}

}  // namespace report
