#pragma once
// tallowfen-history run in-process on a scratch collector tree: device
// directories written from records as a collector stores them (no colours,
// UTC times on 2026-03-04), the tool's arguments with "DIR" standing for the
// tree, the clock and the reader's zone fixed.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_test_support.hpp"
#include "history/history_tool.hpp"
#include "history/records/rfc3339.hpp"
#include "platform/file_system.hpp"
#include "scratch_dir.hpp"

namespace testing_support {

// A record at `time` of day, as the service writes it: a message of one line
// filled to the field's 44 columns, the last line feed of a probe's output
// taken off.
inline std::string record(std::string_view time, std::string message,
                          std::string_view level = "INFO") {
    if (message.ends_with('\n')) {
        message.pop_back();
    }
    if (message.size() < 44 && message.find('\n') == std::string::npos) {
        message.resize(44, ' ');
    }
    return std::string(level) + "[2026-03-04T" + std::string(time) + "Z] " + message + " \n";
}

inline const std::string startupRecordText =
    "<Startup> Logging system was initialized. Logging level is set to: info";

inline std::chrono::sys_seconds atTime(std::string_view time) {
    return *history::parseRecordStamp("2026-03-04T" + std::string(time) + "Z");
}

// A device's directory: its log and, where given, its last-heard file.
struct DeviceFiles {
    std::string log;
    std::optional<std::string> lastHeard = std::nullopt;
};

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// One device directory per entry of `devices` in a scratch root, then the
// tool with `args`, at `now` (time of day), reading times in UTC+01:00.
// `prepare`, when given, adds to the tree before the tool runs.
inline ToolRun runOnTree(const std::map<std::string, DeviceFiles>& devices,
                         const std::vector<std::string>& args, std::string_view now,
                         const std::function<void(const ScratchDir&)>& prepare = {}) {
    ScratchDir dir;
    for (const auto& [name, files] : devices) {
        ::mkdir((dir / name).c_str(), 0755);
        writeFile(dir / (name + "/log.log"), files.log);
        if (files.lastHeard) {
            writeFile(dir / (name + "/last-heard"), *files.lastHeard);
        }
    }
    if (prepare) {
        prepare(dir);
    }
    std::vector<std::string> full;
    for (const std::string& arg : args) {
        full.push_back(arg.starts_with("DIR") ? dir.path() + arg.substr(3) : arg);
    }
    const std::vector<std::string_view> views(full.begin(), full.end());
    history::ToolIo io{platform::posixFileSystem()};
    io.now = atTime(now);
    io.zone = [](std::int64_t) { return std::optional<long>(3600); };
    ToolRun run;
    run.status = history::runHistoryTool(views, io);
    run.out = std::move(io.out);
    run.err = std::move(io.err);
    return run;
}

}  // namespace testing_support
