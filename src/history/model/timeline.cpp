#include "history/model/timeline.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "history/model/line_diff.hpp"
#include "history/model/line_list.hpp"
#include "history/model/lines.hpp"
#include "history/model/read_budget.hpp"
#include "history/model/snapshot_kind.hpp"
#include "history/model/usb_tree_cache.hpp"

namespace history {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

std::size_t countLines(std::string_view text) {
    std::size_t n = 0;
    forEachLine(text, [&n](std::string_view) { ++n; });
    return n;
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
    Builder(EntrySink sink, std::function<void()> largeSnapshot, UsbTreeSink seenTrees,
            UsbTreeCache* trees)
        : sink_(std::move(sink)),
          largeSnapshot_(std::move(largeSnapshot)),
          seenTrees_(std::move(seenTrees)),
          trees_(trees) {}

    void add(SplitRecord&& record) {
        // Every record's time counts for the clock, whatever the record is.
        behind_ = latest_ && record.time < *latest_ ? *latest_ - record.time : seconds{0};
        if (!latest_ || record.time > *latest_) {
            latest_ = record.time;
        }
        const bool first = !anyRecord_;
        anyRecord_ = true;
        const bool failedJustBefore = usbFailedJustBefore_;
        usbFailedJustBefore_ = false;
        // A failure row goes on across kernel lists and the failure's own
        // empty output only; anything else may be the probe working again.
        const bool inFailureRow = usbFailureRow_;
        usbFailureRow_ = false;
        if (record.oversized) {
            note(record, "a record larger than the service ever writes, cut after " +
                             std::to_string(record.raw.size()) +
                             " bytes (the rest skipped up to the next record); not used");
            return;
        }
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
            const std::size_t lines = countLines(message);
            if (lines > maxSnapshotLines) {
                note(record, "a record of " + linesCounted(lines) +
                                 ", more than any probe prints; not compared");
                return;
            }
            if (kind == SnapshotKind::usbTree &&
                (lines > maxUsbTreeLines || message.size() > maxUsbTreeBytes)) {
                note(record, "a USB tree of " + linesCounted(lines) + " and " +
                                 std::to_string(message.size()) +
                                 " bytes, more than lsusb -t prints; not compared");
                return;
            }
            if (lines > smallSnapshotLines && largeSnapshot_) {
                largeSnapshot_();
            }
        }
        switch (kind) {
            case SnapshotKind::restart:
                emit(record, Restart{});
                // What comes next is compared with the last snapshots before
                // this start; the service itself starts with empty outputs.
                usbAcrossRestart_ = tree_ != nullptr;
                kernelAcrossRestart_ = kernel_.has_value();
                usbLast_ = Last::empty;
                kernelLast_ = Last::empty;
                startCause_ = first ? BaselineCause::firstStart : BaselineCause::restart;
                return;
            case SnapshotKind::usbProbeFailed:
                emit(record, UsbProbeFailed{1, record.stamp, record.time, inFailureRow});
                usbFailedJustBefore_ = true;
                usbFailureRow_ = true;
                return;
            case SnapshotKind::usbTree:
                addTree(record, release(record, readUsbTree(trees_, message)));
                return;
            case SnapshotKind::kernelList:
                usbFailureRow_ = inFailureRow;
                addKernel(record, takeLines(record));
                return;
            case SnapshotKind::emptyOutput:
                if (!addEmpty(record, failedJustBefore)) {
                    usbFailureRow_ = inFailureRow;
                }
                return;
            case SnapshotKind::unknown:
                note(record, "a record that is neither a USB tree nor a kernel list (" +
                                 record.level + ", " + linesCounted(countLines(message)) + ")");
                return;
        }
    }

    [[nodiscard]] std::size_t heldBytes() const {
        // A tree from the reader's cache is shared with it and other
        // devices: counted all the same, as if this timeline held it alone.
        const std::size_t bytes = tree_ ? tree_->heldBytes() : 0;
        return bytes + (kernel_ ? kernel_->heldBytes() : 0);
    }

private:
    // What was built from the record's bytes, with the bytes let go: a large
    // snapshot is then held once, not twice.
    template <class Built>
    static Built release(SplitRecord& record, Built built) {
        std::string().swap(record.raw);
        return built;
    }

    // The message's lines, in the record's own bytes, which they take.
    static LineList takeLines(SplitRecord& record) {
        const std::string_view message = record.message();
        const auto offset = static_cast<std::size_t>(message.data() - record.raw.data());
        return {std::move(record.raw), offset, message.size()};
    }

    void emit(const SplitRecord& record, EntryPayload what) {
        sink_(Entry{record.stamp, record.time, std::move(what), behind_});
    }

    void note(const SplitRecord& record, std::string text) { emit(record, Note{std::move(text)}); }

    void seen(const SplitRecord& record, std::shared_ptr<const std::vector<UsbDevice>> devices) {
        if (seenTrees_) {
            seenTrees_(UsbTreeSeen{record.stamp, record.time, std::move(devices)});
        }
    }

    [[nodiscard]] BaselineCause cause() const { return startCause_; }

    // Each snapshot is grouped and keyed once, with device numbers, and
    // kept keyed for the comparison with the next (or taken from the
    // reader's cache, keyed already); only across a restart, where the
    // numbers are left out, are both keyed again. The snapshot before is
    // let go as soon as it is compared, before the entry is made.
    void addTree(const SplitRecord& record, std::shared_ptr<const KnownTree> tree) {
        const bool across = usbAcrossRestart_;
        usbAcrossRestart_ = false;
        usbLast_ = Last::output;
        // The tree's devices as the views that want every tree see them: the
        // tree itself, shared.
        seen(record, std::shared_ptr<const std::vector<UsbDevice>>(tree, &tree->keyed().devices));
        if (!tree_) {
            tree_ = std::move(tree);
            emit(record, UsbBaseline{cause(), tree_->keyed().devices});
            return;
        }
        // The same tree from the cache is the same text: nothing changed.
        UsbDiff diff = tree == tree_ ? UsbDiff{}
                       : across
                           ? compareKeyed(tree_->keyedWithoutNumbers(), tree->keyedWithoutNumbers())
                           : compareKeyed(tree_->keyed(), tree->keyed());
        tree_ = std::move(tree);
        if (!diff.removed.empty() || !diff.added.empty()) {
            emit(record,
                 UsbChange{std::move(diff.removed), std::move(diff.added), across, tree_->count()});
        }
    }

    void addKernel(const SplitRecord& record, LineList lines) {
        const bool across = kernelAcrossRestart_;
        kernelAcrossRestart_ = false;
        kernelLast_ = Last::output;
        if (!kernel_) {
            kernel_ = std::move(lines);
            emit(record, KernelBaseline{cause(), kernel_->strings()});
            return;
        }
        const LineDiff diff = diffLines(*kernel_, lines);
        const std::vector<std::size_t>& added = diff.added;
        const std::size_t gone = diff.removed.size();
        const bool noneKept = across && !lines.empty() && !kernel_->empty() &&
                              gone == kernel_->size() && added.size() == lines.size();
        kernel_ = std::move(lines);
        if (noneKept) {
            // Not one line kept: the kernel's ring buffer started again.
            emit(record, KernelBaseline{BaselineCause::reboot, kernel_->strings()});
        } else if (!added.empty() || gone > 0) {
            KernelChange change{{}, gone, across, {}};
            change.added.reserve(added.size());
            for (const std::size_t i : added) {
                change.added.emplace_back((*kernel_)[i]);
            }
            emit(record, std::move(change));
        }
    }

    // An empty output is the USB probe's when it follows that probe's failure
    // (the service records the failure, then the empty output that replaced
    // the tree), or when the kernel list is already empty; it is the kernel
    // list's when the USB output is already empty. Otherwise either could
    // have given it.
    // Returns whether the output may have been the USB probe's own, working.
    bool addEmpty(const SplitRecord& record, bool failedJustBefore) {
        if (failedJustBefore && usbLast_ != Last::empty) {
            usbLast_ = Last::empty;  // part of the failure just reported
            return false;
        }
        if (usbLast_ == Last::empty) {
            addKernel(record, {});
            return false;
        }
        if (kernelLast_ == Last::empty) {
            note(record, "the USB probe gave no output (no USB bus found)");
            usbLast_ = Last::empty;
            seen(record, std::make_shared<const std::vector<UsbDevice>>());
        } else {
            note(record,
                 "an empty output: cannot tell whether the USB probe or the kernel list gave it");
        }
        return true;
    }

    EntrySink sink_;
    std::function<void()> largeSnapshot_;
    UsbTreeSink seenTrees_;
    UsbTreeCache* trees_;
    std::shared_ptr<const KnownTree> tree_;  // the last tree
    std::optional<LineList> kernel_;
    std::optional<sys_seconds> latest_;  // the latest record time so far
    seconds behind_{0};                  // how far the record being read lies before it
    Last usbLast_ = Last::unknown;
    Last kernelLast_ = Last::unknown;
    // What a baseline now follows: the log's start until a start-up record.
    BaselineCause startCause_ = BaselineCause::logStart;
    bool anyRecord_ = false;
    bool usbAcrossRestart_ = false;
    bool kernelAcrossRestart_ = false;
    bool usbFailedJustBefore_ = false;
    bool usbFailureRow_ = false;  // the USB probe's last record was a failure
};

Timeline::Timeline(EntrySink sink, std::function<void()> largeSnapshot, UsbTreeSink seenTrees,
                   UsbTreeCache* trees)
    : builder_(std::make_unique<Builder>(std::move(sink), std::move(largeSnapshot),
                                         std::move(seenTrees), trees)) {}

Timeline::~Timeline() = default;

void Timeline::add(SplitRecord&& record) {
    builder_->add(std::move(record));
}

std::size_t Timeline::heldBytes() const {
    return builder_->heldBytes();
}

}  // namespace history
