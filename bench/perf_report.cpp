// The measurements behind scripts/bench, in one run: each comparison takes
// its samples in rounds, the compared cases interleaved within every round
// (their order reversed on odd rounds), and each ratio is taken per round.
// Output: the tab-separated lines of sampling.hpp, read by scripts/bench.
//
// Usage: perf_report <scratch directory on the disk to measure> [--smoke]
// The scratch directory should be on the file system the log would live on:
// on a tmpfs fdatasync costs nothing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bare_spawn.hpp"
#include "logging/backup_name.hpp"
#include "logging/backup_pass.hpp"
#include "logging/level_logger.hpp"
#include "logging/rotating_log_file.hpp"
#include "logging/settings.hpp"
#include "logging/text_formatter.hpp"
#include "monitor.hpp"
#include "platform/file_system.hpp"
#include "platform/gzip_writer.hpp"
#include "platform/monotonic_now.hpp"
#include "platform/process_runner.hpp"
#include "platform/wall_clock_now.hpp"
#include "probes.hpp"
#include "sampling.hpp"
#include "spdlog_writer.hpp"

namespace {

namespace fs = std::filesystem;
using bench::keep;
using bench::printRow;
using bench::printSeries;
using bench::ratios;
using bench::scaled;
using bench::secondsOf;
using logging::LogLevel;

constexpr std::size_t sizeLimit =
    std::size_t{logging::installedLogFileSettings.sizeLimitMegabytes} * 1024 * 1024;

struct Plan {
    int formatRounds;
    int writeRounds;
    int growthRounds;
    int compressRounds;
    int spawnRounds;
    int passRounds;
    int backupRounds;
    double sampleSeconds;  // aim for one timed sample
    std::vector<std::size_t> writeSizes;
    std::vector<std::size_t> growthSizes;
    std::vector<int> backupCounts;
};

const Plan fullPlan{
    .formatRounds = 31,
    .writeRounds = 9,
    .growthRounds = 5,
    .compressRounds = 9,
    .spawnRounds = 101,
    .passRounds = 21,
    .backupRounds = 7,
    .sampleSeconds = 0.1,
    .writeSizes = {120, 4096},
    .growthSizes = {100, 1024, 4096, 16384, 65536, 262144, 1048576, 4194304},
    .backupCounts = {10, 100, 1000, 10000},
};

// Every path of the script, with the least work that still exercises it.
const Plan smokePlan{
    .formatRounds = 2,
    .writeRounds = 1,
    .growthRounds = 1,
    .compressRounds = 1,
    .spawnRounds = 2,
    .passRounds = 1,
    .backupRounds = 1,
    .sampleSeconds = 0.002,
    .writeSizes = {120},
    .growthSizes = {100, 4194304},
    .backupCounts = {10, 100},
};

// "<prefix><n>", built by appending (GCC 12 warns falsely about the
// insertion that "literal" + std::to_string(n) compiles to).
template <class Number>
std::string numbered(std::string_view prefix, Number n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

std::string sizeName(std::size_t bytes) {
    if (bytes >= 1048576 && bytes % 1048576 == 0) {
        return std::to_string(bytes / 1048576) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + " KiB";
    }
    return std::to_string(bytes) + " B";
}

// Runs `cases` once per round in alternating order.
template <class Case>
void interleave(int rounds, std::vector<Case>& cases, auto&& run) {
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            for (auto& c : cases) {
                run(c);
            }
        } else {
            for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
                run(*it);
            }
        }
    }
}

// A scratch directory of its own for each sample, removed afterwards.
class Scratch {
public:
    explicit Scratch(const fs::path& parent) {
        static int counter = 0;
        path_ = parent / (numbered("s", ++counter));
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------- records

// Text like the probes' outputs: a USB tree, a page of kernel warnings.
std::string probeLikeText(std::size_t size, unsigned seed) {
    static constexpr std::array<const char*, 8> lines{
        "/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M\n",
        "    |__ Port 1: Dev %u, If 0, Class=Hub, Driver=hub/4p, 480M\n",
        "        |__ Port %u: Dev 3, If 0, Class=Vendor Specific Class, Driver=lan78xx, 480M\n",
        "        |__ Port %u: Dev 4, If 1, Class=Human Interface Device, Driver=usbhid, 12M\n",
        "[%6u.123456] usb 1-1.2: device descriptor read/64, error -71\n",
        "[%6u.654321] EXT4-fs warning (device mmcblk0p2): ext4_dx_add_entry: Directory index "
        "full!\n",
        "[%6u.000042] brcmfmac: brcmf_cfg80211_scan: scan error (-110)\n",
        "[%6u.500000] hwmon hwmon1: Undervoltage detected!\n",
    };
    std::string out;
    unsigned state = seed * 2654435761U + 1U;
    char line[160];
    while (out.size() < size) {
        state = state * 1103515245U + 12345U;
        const unsigned r = state >> 8;
        const int n = std::snprintf(line, sizeof line, lines[r % lines.size()], r % 100000);
        out.append(line, static_cast<std::size_t>(n));
    }
    out.resize(size);
    return out;
}

// A message whose finished record, as the service lays it out, is `bytes`
// long (at least the layout's own length), and that record.
struct Payload {
    std::string message;
    std::string record;
};

Payload payloadOf(std::size_t bytes) {
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    std::string message = probeLikeText(bytes, 7);
    const std::size_t overhead =
        formatter.format({LogLevel::info, platform::wallClockNow(), message}).size() -
        message.size();
    message.resize(bytes > overhead + logging::messageFieldWidth ? bytes - overhead
                                                                 : logging::messageFieldWidth);
    message.back() = '.';
    std::string record = formatter.format({LogLevel::info, platform::wallClockNow(), message});
    return {std::move(message), std::move(record)};
}

// ---------------------------------------------------------------- formatter

// One burst: `count` formattings, or `count` copies of the finished record
// into a new string (one allocation and a memcpy, no formatting).
double formatBurst(const logging::TextFormatter& formatter, const logging::LogRecord& record,
                   int count) {
    return secondsOf([&] {
        for (int i = 0; i < count; ++i) {
            const std::string out = formatter.format(record);
            keep(out.data());
        }
    });
}

double copyBurst(const std::string& bytes, int count) {
    return secondsOf([&] {
        for (int i = 0; i < count; ++i) {
            std::string out;
            out.resize_and_overwrite(bytes.size(), [&](char* p, std::size_t n) {
                std::memcpy(p, bytes.data(), n);
                return n;
            });
            keep(out.data());
        }
    });
}

// Nanoseconds per operation from the fastest of five bursts: on a shared
// machine a burst that another process preempted says nothing about the
// code, and a CPU-bound loop has no other reason to be slow.
double nanosecondsPerOp(int count, auto&& burst) {
    double best = burst(count);
    for (int i = 1; i < 5; ++i) {
        best = std::min(best, burst(count));
    }
    return best / count * 1e9;
}

// Iterations of `sample` that take about `seconds`.
int calibrate(double seconds, auto&& sample) {
    int count = 1;
    while (count < (1 << 24)) {
        const double t = sample(count);
        if (t >= seconds / 4) {
            return std::max(1, static_cast<int>(static_cast<double>(count) * seconds / t));
        }
        count *= 4;
    }
    return count;
}

// Formatting time per record for `bytes`, ns, `rounds` samples.
std::vector<double> formatNanoseconds(std::size_t bytes, int rounds, double sampleSeconds) {
    const Payload p = payloadOf(bytes);
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    const logging::LogRecord record{LogLevel::info, platform::wallClockNow(), p.message};
    const auto burst = [&](int n) { return formatBurst(formatter, record, n); };
    const int count = calibrate(sampleSeconds / 5, burst);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        out.push_back(nanosecondsPerOp(count, burst));
    }
    return out;
}

void measureFormatter(const Plan& plan) {
    bench::printSection("Formatter");
    // The service's records carry local time; a fixed zone keeps runs alike.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    for (const std::size_t bytes : {std::size_t{120}, std::size_t{4096}}) {
        const Payload p = payloadOf(bytes);
        const logging::LogRecord record{LogLevel::info, platform::wallClockNow(), p.message};
        const double seconds = plan.sampleSeconds / 100;
        const auto formatOnce = [&](int n) { return formatBurst(formatter, record, n); };
        const auto copyOnce = [&](int n) { return copyBurst(p.record, n); };
        const int formatCount = calibrate(seconds, formatOnce);
        const int copyCount = calibrate(seconds, copyOnce);
        struct Case {
            bool format;
            std::vector<double> ns;
        };
        std::vector<Case> cases{{true, {}}, {false, {}}};
        interleave(plan.formatRounds, cases, [&](Case& c) {
            c.ns.push_back(c.format ? nanosecondsPerOp(formatCount, formatOnce)
                                    : nanosecondsPerOp(copyCount, copyOnce));
        });
        const std::string size = sizeName(bytes);
        printRow(numbered("format_ns_", bytes), "format one " + size + " record", "ns",
                 cases[0].ns);
        printRow(numbered("memcpy_ns_", bytes),
                 "copy the finished " + size + " record (allocation + memcpy)", "ns", cases[1].ns);
        printRow(numbered("format_vs_memcpy_", bytes), "formatter / memcpy, " + size, "x",
                 ratios(cases[0].ns, cases[1].ns));
    }
}

// ---------------------------------------------------------------- write path

enum class Way { service, bareSynced, bare, spdlogSynced, spdlog };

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

struct WayResult {
    Way way;
    int count = 0;                  // records per burst of a steady sample; 0: every record rotates
    std::vector<double> perRecord;  // amortised seconds, rotations included
    std::vector<double> rotation;   // seconds of the rotating record
};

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

void measureWritePath(const Plan& plan, const fs::path& work) {
    const std::vector<Way> ways{Way::service, Way::bareSynced, Way::bare, Way::spdlogSynced,
                                Way::spdlog};
    for (const std::size_t bytes : plan.writeSizes) {
        const std::string size = sizeName(bytes);
        bench::printSection("Write path, " + size + " records");
        const auto results = measureWays(ways, bytes, plan.writeRounds, plan, work);
        const std::string key = numbered("_", bytes);
        static constexpr std::array<std::pair<Way, const char*>, 5> labels{{
            {Way::service, "service: format + write + its sync"},
            {Way::bareSynced, "bare write(2) + fdatasync"},
            {Way::bare, "bare write(2)"},
            {Way::spdlogSynced, "spdlog rotating sink, flush + fdatasync"},
            {Way::spdlog, "spdlog rotating sink, flush"},
        }};
        for (const auto& [way, label] : labels) {
            printRow(std::string("write_us_") + nameOf(way) + key,
                     std::string("write path, ") + size + " record: " + label, "us",
                     scaled(resultOf(results, way).perRecord, 1e6));
        }
        for (const Way way : {Way::service, Way::bareSynced, Way::spdlogSynced}) {
            printRow(std::string("rotation_ms_") + nameOf(way) + key,
                     std::string("the record that rotates, ") + size + ": " + nameOf(way), "ms",
                     scaled(resultOf(results, way).rotation, 1e3));
        }
        const auto& service = resultOf(results, Way::service).perRecord;
        for (const Way way : {Way::bareSynced, Way::bare, Way::spdlogSynced, Way::spdlog}) {
            printRow(std::string("write_vs_") + nameOf(way) + key,
                     std::string("write path / ") + nameOf(way) + ", " + size, "x",
                     ratios(service, resultOf(results, way).perRecord));
        }
        printRow("spdlog_sync_vs_bare_sync" + key, "spdlog_sync / bare_sync, " + size, "x",
                 ratios(resultOf(results, Way::spdlogSynced).perRecord,
                        resultOf(results, Way::bareSynced).perRecord));
    }
}

void measureRecordGrowth(const Plan& plan, const fs::path& work) {
    for (const std::size_t bytes : plan.growthSizes) {
        const auto results =
            measureWays({Way::service, Way::bareSynced}, bytes, plan.growthRounds, plan, work);
        const double perByte = 1e9 / static_cast<double>(bytes);
        printSeries("write_service", static_cast<double>(bytes),
                    scaled(resultOf(results, Way::service).perRecord, perByte));
        printSeries("write_bare_sync", static_cast<double>(bytes),
                    scaled(resultOf(results, Way::bareSynced).perRecord, perByte));
        printSeries("format", static_cast<double>(bytes),
                    scaled(formatNanoseconds(bytes, plan.growthRounds, plan.sampleSeconds / 100),
                           1 / static_cast<double>(bytes)));
    }
}

// ---------------------------------------------------------------- compression

struct ChildSample {
    double wallMs;
    double cpuMs;
    double peakKiB;
};

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

ChildSample waitFor(pid_t child, std::chrono::nanoseconds start) {
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        (void)std::fprintf(stderr, "compression child failed\n");
        std::exit(1);
    }
    const std::chrono::duration<double, std::milli> wall = platform::monotonicNow() - start;
    return {wall.count(), ms(usage.ru_utime) + ms(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss)};
}

// A child forked from here that opens both files and, if asked, writes the
// gzip member as the backup pass does; without compressing it is the
// baseline for the writer's extra memory.
ChildSample runWriter(const std::string& source, const std::string& target, bool compress) {
    const auto start = platform::monotonicNow();
    const pid_t child = ::fork();
    if (child == 0) {
        auto& files = platform::posixFileSystem();
        auto in = files.open(source, O_RDONLY);
        auto out = files.open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!in || !out) {
            ::_exit(2);
        }
        if (compress && !platform::writeGzipMember(files, in->get(), out->get())) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    return waitFor(child, start);
}

// fork + exec rather than posix_spawn: a child that shares this process's
// memory until exec would count this process's peak as its own.
ChildSample runGzip(const std::string& source, const std::string& target) {
    const auto start = platform::monotonicNow();
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
            ::_exit(2);
        }
        ::execlp("gzip", "gzip", "-6", "-c", source.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return waitFor(child, start);
}

// A full backup as the service leaves it: records made by its formatter,
// a changed USB tree or a new page of kernel warnings each, an hour or so
// apart.
std::string backupLikeText(std::size_t size) {
    const logging::TextFormatter formatter(logging::installedFormatSettings);
    auto time = std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 56};
    std::string out;
    for (unsigned i = 0; out.size() < size; ++i) {
        const std::size_t length = i % 3 == 0 ? 300 + (i % 7) * 40 : 1500 + (i % 11) * 300;
        const std::string message = probeLikeText(length, i);
        out += formatter.format({LogLevel::info, time, message});
        time += std::chrono::seconds{900 * (1 + i % 5)};
    }
    out.resize(size);
    return out;
}

void measureCompression(const Plan& plan, const fs::path& work) {
    bench::printSection("Compression of a 5 MiB backup");
    const Scratch dir(work);
    const std::string source = (dir.path() / "log-2024-03-05T14-07-09.123.log").string();
    const std::string ours = source + ".gz";
    const std::string theirs = (dir.path() / "gzip.gz").string();
    {
        const std::string text = backupLikeText(sizeLimit);
        std::ofstream(source, std::ios::binary) << text;
    }
    struct Case {
        int kind;  // 0 the service's writer, 1 gzip -6, 2 an idle child
        std::vector<ChildSample> samples;
    };
    std::vector<Case> cases{{0, {}}, {1, {}}, {2, {}}};
    interleave(plan.compressRounds, cases, [&](Case& c) {
        c.samples.push_back(c.kind == 0 ? runWriter(source, ours, true)
                            : c.kind == 1
                                ? runGzip(source, theirs)
                                : runWriter(source, (dir.path() / "idle").string(), false));
    });
    const auto column = [&](int kind, double ChildSample::*field) {
        std::vector<double> v;
        for (const auto& s : cases[static_cast<std::size_t>(kind)].samples) {
            v.push_back(s.*field);
        }
        return v;
    };
    printRow("compress_ms_writer", "compress a 5 MiB backup: the service's gzip writer (wall)",
             "ms", column(0, &ChildSample::wallMs));
    printRow("compress_ms_gzip", "compress a 5 MiB backup: gzip -6 (wall)", "ms",
             column(1, &ChildSample::wallMs));
    printRow("compress_vs_gzip_wall", "gzip writer / gzip -6, wall time", "x",
             ratios(column(0, &ChildSample::wallMs), column(1, &ChildSample::wallMs)));
    printRow("compress_vs_gzip_cpu", "gzip writer / gzip -6, CPU time", "x",
             ratios(column(0, &ChildSample::cpuMs), column(1, &ChildSample::cpuMs)));
    printRow("compress_peak_writer", "peak RSS: child running the gzip writer", "KiB",
             column(0, &ChildSample::peakKiB));
    printRow("compress_peak_gzip", "peak RSS: gzip -6", "KiB", column(1, &ChildSample::peakKiB));
    printRow("compress_peak_idle", "peak RSS: idle child (the floor of both)", "KiB",
             column(2, &ChildSample::peakKiB));
    std::vector<double> extra;
    for (std::size_t i = 0; i < cases[0].samples.size(); ++i) {
        extra.push_back(cases[0].samples[i].peakKiB - cases[2].samples[i].peakKiB);
    }
    printRow("compress_extra_kib", "gzip writer's extra memory (peak over an idle child)", "KiB",
             extra);
    const double oursSize = static_cast<double>(fs::file_size(ours));
    const double theirsSize = static_cast<double>(fs::file_size(theirs));
    printRow("compress_size_vs_gzip", "compressed size, gzip writer / gzip -6", "x",
             {oursSize / theirsSize});
    printRow("compress_ratio", "compressed size / 5 MiB (gzip writer)", "x",
             {oursSize / static_cast<double>(sizeLimit)});
}

// ---------------------------------------------------------------- probes, pass

// Fake lsusb and dmesg first in PATH, with outputs of a plausible size: a
// small USB tree, a page of warnings.
void installFakeTools(const fs::path& bin) {
    fs::create_directories(bin);
    std::ofstream(bin / "lsusb") << "#!/bin/sh\ncat <<'END'\n"
                                 << probeLikeText(400, 1) << "\nEND\n";
    std::ofstream(bin / "dmesg") << "#!/bin/sh\ncat <<'END'\n"
                                 << probeLikeText(3000, 2) << "\nEND\n";
    fs::permissions(bin / "lsusb", fs::perms::owner_all);
    fs::permissions(bin / "dmesg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

void measureProbe(const Plan& plan) {
    bench::printSection("Probe runs and a whole pass");
    struct Command {
        const char* key;
        const char* label;
        std::string text;
    };
    // 4 KiB from a builtin: a probe's output without a second program.
    const std::array<Command, 2> commands{{
        {"empty", "bash -c ':' (no output)", ":"},
        {"4k", "bash -c printing 4 KiB", "printf '%4095s\\n' x"},
    }};
    for (const auto& command : commands) {
        const std::array<std::string, 2> args{"-c", command.text};
        BareSpawn bare(command.text);
        struct Case {
            bool runner;
            std::vector<double> ms;
        };
        std::vector<Case> cases{{true, {}}, {false, {}}};
        interleave(plan.spawnRounds, cases, [&](Case& c) {
            bool ok = true;
            const double t = secondsOf([&] {
                if (c.runner) {
                    auto out = platform::runProcess("bash", args);
                    ok = out.has_value();
                    keep(out);
                } else {
                    ok = bare.run();
                }
            });
            if (!ok) {
                (void)std::fprintf(stderr, "probe run failed: %s\n", command.text.c_str());
                std::exit(1);
            }
            c.ms.push_back(t * 1e3);
        });
        const std::string key = command.key;
        printRow("probe_ms_" + key, std::string("probe run: ") + command.label, "ms", cases[0].ms);
        printRow("spawn_ms_" + key, std::string("bare posix_spawn + waitpid: ") + command.label,
                 "ms", cases[1].ms);
        printRow("probe_vs_spawn_" + key, std::string("probe / bare spawn, ") + command.label, "x",
                 ratios(cases[0].ms, cases[1].ms));
    }
}

void measurePass(const Plan& plan, const fs::path& work) {
    const Scratch dir(work);
    installFakeTools(dir.path() / "bin");
    const std::string logPath = (dir.path() / "log" / "log.log").string();
    logging::LogFileSettings settings = logging::installedLogFileSettings;
    settings.filePath = logPath;
    auto file = std::make_unique<logging::RotatingLogFile>(settings);
    logging::RotatingLogFile& output = *file;
    logging::LevelLogger log(
        std::make_unique<logging::TextFormatter>(logging::installedFormatSettings), std::move(file),
        LogLevel::info);
    const ProcessRunner runner = [](std::string_view program, std::span<const std::string> args) {
        return platform::runProcess(program, args);
    };
    std::array<SysCalls, 2> table{
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [&] { return getLsUsb(runner, log); }},
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [&] { return getDmesg(runner); }},
    };
    runPass(table, log);
    output.waitForBackupPassForTesting();
    if (table[0].prevVal.empty() || table[1].prevVal.empty()) {
        (void)std::fprintf(stderr, "the fake probes gave no output\n");
        std::exit(1);
    }
    BareSpawn lsusb("lsusb -t");
    BareSpawn dmesg("dmesg --level=err,warn,crit,alert,emerg");
    struct Case {
        int kind;  // 0 nothing changed, 1 both outputs changed, 2 two bare spawns
        std::vector<double> ms;
    };
    std::vector<Case> cases{{0, {}}, {1, {}}, {2, {}}};
    interleave(plan.passRounds, cases, [&](Case& c) {
        if (c.kind == 1) {
            table[0].prevVal.clear();
            table[1].prevVal.clear();
        }
        const double t = secondsOf([&] {
            if (c.kind == 2) {
                keep(lsusb.run() && dmesg.run());
            } else {
                runPass(table, log);
            }
        });
        c.ms.push_back(t * 1e3);
    });
    printRow("pass_ms_same", "whole pass, no output changed (2 probe runs)", "ms", cases[0].ms);
    printRow("pass_ms_changed", "whole pass, both outputs changed (2 probe runs, 2 records)", "ms",
             cases[1].ms);
    printRow("pass_ms_bare", "two bare spawns of the probes' command lines", "ms", cases[2].ms);
    printRow("pass_vs_spawn_same", "pass (no change) / two bare spawns", "x",
             ratios(cases[0].ms, cases[2].ms));
    printRow("pass_vs_spawn_changed", "pass (both changed) / two bare spawns", "x",
             ratios(cases[1].ms, cases[2].ms));
}

// ---------------------------------------------------------------- backup pass

const logging::BackupRules installedRules{
    logging::installedLogFileSettings.backupsKept,
    logging::installedLogFileSettings.ageLimitDays,
    logging::installedLogFileSettings.compressBackups,
};

void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(fd);
}

// `count` compressed backups, stamped within the last 25 days. Each holds a
// byte: the pass deletes empty backups, which hold no record, before ranking.
void fillWithBackups(const fs::path& dir, int count, std::chrono::system_clock::time_point now) {
    const auto step = std::chrono::milliseconds{std::chrono::hours{24 * 25}} / count;
    for (int i = 0; i < count; ++i) {
        const fs::path path =
            dir / (logging::makeBackupName("log", ".log", now - step * (i + 1)) + ".gz");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "x", 1) != 1) {
            (void)std::fprintf(stderr, "cannot make %s\n", path.c_str());
            std::exit(1);
        }
        ::close(fd);
    }
}

void measureBackupPass(const Plan& plan, const fs::path& work) {
    bench::printSection("Backup pass");
    struct Case {
        int count;
        std::unique_ptr<Scratch> others;  // count - 1 other files and one backup
        std::vector<double> allMs;        // every entry a backup; all but one go
        std::vector<double> othersMs;
    };
    std::vector<Case> cases;
    const auto now = platform::wallClockNow();
    for (const int count : plan.backupCounts) {
        auto others = std::make_unique<Scratch>(work);
        for (int i = 1; i < count; ++i) {
            touch(others->path() / (numbered("other-", i) + ".txt"));
        }
        fillWithBackups(others->path(), 1, now);
        cases.push_back({count, std::move(others), {}, {}});
    }
    auto& files = platform::posixFileSystem();
    // Passes with no rotation behind them: every backup goes by its name.
    logging::LatestRotation noneMade{logging::noRotation};
    interleave(plan.backupRounds, cases, [&](Case& c) {
        {
            const Scratch dir(work);
            fillWithBackups(dir.path(), c.count, now);
            const auto layout = logging::layoutOf((dir.path() / "log.log").string());
            c.allMs.push_back(secondsOf([&] {
                                  logging::runBackupPass(files, layout, installedRules, now,
                                                         noneMade);
                              }) *
                              1e3);
            if (std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}) != 1) {
                (void)std::fprintf(stderr, "the backup pass left more than one backup\n");
                std::exit(1);
            }
        }
        const auto layout = logging::layoutOf((c.others->path() / "log.log").string());
        c.othersMs.push_back(secondsOf([&] {
                                 logging::runBackupPass(files, layout, installedRules, now,
                                                        noneMade);
                             }) *
                             1e3);
    });
    for (const auto& c : cases) {
        printSeries("backup_all", c.count, c.allMs);
        printSeries("backup_others", c.count, c.othersMs);
    }
    const Case& largest = cases.back();
    const std::string n = std::to_string(largest.count);
    printRow("backup_ms_all", "backup pass over " + n + " backups (all but one deleted)", "ms",
             largest.allMs);
    printRow("backup_ms_others", "backup pass over " + n + " entries (other files, one backup)",
             "ms", largest.othersMs);
    if (cases.size() >= 2) {
        const Case& before = cases[cases.size() - 2];
        char bound[32];
        (void)std::snprintf(
            bound, sizeof bound, "%.1f",
            largest.count * std::log(largest.count) / (before.count * std::log(before.count)));
        const std::string label = numbered("backup pass growth, ", before.count) + " to " + n +
                                  " backups (n log n: " + bound + "x)";
        printRow("backup_growth_all", label, "x", ratios(largest.allMs, before.allMs));
        printRow("backup_growth_others",
                 numbered("backup pass growth, ", before.count) + " to " + n + " entries", "x",
                 ratios(largest.othersMs, before.othersMs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        (void)std::fprintf(stderr, "usage: perf_report <scratch directory> [--smoke]\n");
        return 2;
    }
    const bool smoke = argc > 2 && std::string_view(argv[2]) == "--smoke";
    const Plan& plan = smoke ? smokePlan : fullPlan;
    const fs::path work = fs::path(argv[1]) / (numbered("perf-report-", ::getpid()));
    fs::create_directories(work);

    measureFormatter(plan);
    measureWritePath(plan, work);
    measureCompression(plan, work);
    measureProbe(plan);
    measurePass(plan, work);
    measureBackupPass(plan, work);
    measureRecordGrowth(plan, work);

    fs::remove_all(work);
    return 0;
}
