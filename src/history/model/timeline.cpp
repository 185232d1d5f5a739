#include "history/model/timeline.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "history/model/line_diff.hpp"
#include "history/model/lines.hpp"
#include "history/model/snapshot_kind.hpp"

namespace history {
namespace {

std::size_t countLines(std::string_view text) {
    std::size_t n = 0;
    forEachLine(text, [&n](std::string_view) { ++n; });
    return n;
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    forEachLine(text, [&lines](std::string_view line) {
        if (!line.empty()) {
            lines.emplace_back(line);
        }
    });
    return lines;
}

std::string linesCounted(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " line" : " lines");
}

// What a probe's output, as the service last recorded it, is known to be. The
// service records an output only when it differs from the one before, and
// starts with an empty one.
enum class Last { unknown, empty, output };

}  // namespace

class Timeline::Builder {
public:
    explicit Builder(EntrySink sink) : sink_(std::move(sink)) {}

    void add(SplitRecord&& record) {
        const bool failedJustBefore = usbFailedJustBefore_;
        usbFailedJustBefore_ = false;
        if (!record.complete) {
            note(record, record.torn ? "a record torn off where the next one begins (a write "
                                       "that failed part-way); not used"
                                     : "a record cut short (damaged or truncated file); not used");
            return;
        }
        const std::string_view message = record.message();
        const SnapshotKind kind = classify(record.level, message);
        if (kind == SnapshotKind::usbTree || kind == SnapshotKind::kernelList) {
            // Counted before anything is built from it: the cost of a
            // snapshot grows with its lines.
            if (const std::size_t lines = countLines(message); lines > maxSnapshotLines) {
                note(record, "a record of " + linesCounted(lines) +
                                 ", more than any probe prints; not compared");
                return;
            }
        }
        switch (kind) {
            case SnapshotKind::restart:
                emit(record, Restart{});
                // What comes next is compared with the last snapshots before
                // this start; the service itself starts with empty outputs.
                usbAcrossRestart_ = tree_.has_value();
                kernelAcrossRestart_ = kernel_.has_value();
                usbLast_ = Last::empty;
                kernelLast_ = Last::empty;
                restarted_ = true;
                return;
            case SnapshotKind::usbProbeFailed:
                emit(record, UsbProbeFailed{1, record.stamp});
                usbFailedJustBefore_ = true;
                return;
            case SnapshotKind::usbTree:
                addTree(record, release(record, parseUsbTree(message)));
                return;
            case SnapshotKind::kernelList:
                addKernel(record, release(record, nonEmptyLines(message)));
                return;
            case SnapshotKind::emptyOutput:
                addEmpty(record, failedJustBefore);
                return;
            case SnapshotKind::unknown:
                note(record, "a record that is neither a USB tree nor a kernel list (" +
                                 record.level + ", " + linesCounted(countLines(message)) + ")");
                return;
        }
    }

private:
    // What was built from the record's bytes, with the bytes let go: a large
    // snapshot is then held once, not twice.
    template <class Built>
    static Built release(SplitRecord& record, Built built) {
        std::string().swap(record.raw);
        return built;
    }

    void emit(const SplitRecord& record, EntryPayload what) {
        sink_(Entry{record.stamp, record.time, std::move(what)});
    }

    void note(const SplitRecord& record, std::string text) { emit(record, Note{std::move(text)}); }

    [[nodiscard]] BaselineCause cause() const {
        return restarted_ ? BaselineCause::restart : BaselineCause::logStart;
    }

    void addTree(const SplitRecord& record, UsbTree tree) {
        if (!tree_) {
            emit(record, UsbBaseline{cause(), tree.lines});
        } else {
            UsbDiff diff = compareTrees(*tree_, tree, usbAcrossRestart_);
            if (!diff.removed.empty() || !diff.added.empty()) {
                emit(record,
                     UsbChange{std::move(diff.removed), std::move(diff.added), usbAcrossRestart_});
            }
        }
        usbAcrossRestart_ = false;
        tree_ = std::move(tree);
        usbLast_ = Last::output;
    }

    void addKernel(const SplitRecord& record, std::vector<std::string> lines) {
        if (!kernel_) {
            emit(record, KernelBaseline{cause(), lines});
        } else {
            const std::vector<std::size_t> added = unmatchedIn(lines, *kernel_);
            const std::size_t gone = unmatchedIn(*kernel_, lines).size();
            if (kernelAcrossRestart_ && !lines.empty() && gone == kernel_->size() &&
                added.size() == lines.size() && !kernel_->empty()) {
                // Not one line kept: the kernel's ring buffer started again.
                emit(record, KernelBaseline{BaselineCause::reboot, lines});
            } else if (!added.empty() || gone > 0) {
                KernelChange change{{}, gone, kernelAcrossRestart_};
                for (const std::size_t i : added) {
                    change.added.push_back(lines[i]);
                }
                emit(record, std::move(change));
            }
        }
        kernelAcrossRestart_ = false;
        kernel_ = std::move(lines);
        kernelLast_ = Last::output;
    }

    // An empty output is the USB probe's when it follows that probe's failure
    // (the service records the failure, then the empty output that replaced
    // the tree), or when the kernel list is already empty; it is the kernel
    // list's when the USB output is already empty. Otherwise either could
    // have given it.
    void addEmpty(const SplitRecord& record, bool failedJustBefore) {
        if (failedJustBefore && usbLast_ != Last::empty) {
            usbLast_ = Last::empty;  // part of the failure just reported
        } else if (usbLast_ == Last::empty) {
            addKernel(record, {});
        } else if (kernelLast_ == Last::empty) {
            note(record, "the USB probe gave no output (no USB bus found)");
            usbLast_ = Last::empty;
        } else {
            note(record,
                 "an empty output: cannot tell whether the USB probe or the kernel list gave it");
        }
    }

    EntrySink sink_;
    std::optional<UsbTree> tree_;
    std::optional<std::vector<std::string>> kernel_;
    Last usbLast_ = Last::unknown;
    Last kernelLast_ = Last::unknown;
    bool restarted_ = false;
    bool usbAcrossRestart_ = false;
    bool kernelAcrossRestart_ = false;
    bool usbFailedJustBefore_ = false;
};

Timeline::Timeline(EntrySink sink) : builder_(std::make_unique<Builder>(std::move(sink))) {}

Timeline::~Timeline() = default;

void Timeline::add(SplitRecord&& record) {
    builder_->add(std::move(record));
}

}  // namespace history
