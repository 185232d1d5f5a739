#include "history/model/device_history.hpp"

#include "history/files/log_directory.hpp"
#include "history/records/record_splitter.hpp"

namespace history {

platform::Result<ReadReport> readDeviceHistory(platform::FileSystem& fs,
                                               const std::string& directory,
                                               const EntrySink& sink) {
    auto listed = listLogDirectory(fs, directory);
    if (!listed) {
        return listed.failure();
    }
    ReadReport report;
    report.notes = listed->notes;
    Timeline timeline(sink);
    RecordSplitter splitter([&timeline](SplitRecord&& record) { timeline.add(std::move(record)); },
                            [&](const StrayBytes& stray) {
                                report.notes.push_back(listed->sources[stray.source].name + ": " +
                                                       std::to_string(stray.size) +
                                                       " bytes outside any record skipped");
                            });
    for (const LogSource& source : listed->sources) {
        splitter.beginSource();
        const SourceRead read = readSource(
            fs, *listed, source, [&splitter](std::string_view bytes) { splitter.feed(bytes); });
        if (read.error) {
            report.errors.push_back(*read.error);
        }
        splitter.endSource(read.cut);
    }
    std::move(splitter).finish();
    return report;
}

platform::Result<DeviceHistory> collectDeviceHistory(platform::FileSystem& fs,
                                                     const std::string& directory) {
    DeviceHistory history;
    auto report = readDeviceHistory(
        fs, directory, [&history](Entry&& entry) { history.entries.push_back(std::move(entry)); });
    if (!report) {
        return report.failure();
    }
    history.report = std::move(*report);
    return history;
}

}  // namespace history
