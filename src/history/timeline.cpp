/*
 * Turns the log's records into timeline entries, then picks those in a span of time. Builder
 * classifies each record and compares a tree or kernel list with the last one of its sort: the
 * first is a baseline, later ones are changes. So buildTimeline needs the records in order, and
 * selectEntries filters its entries afterwards: leaving records out beforehand would turn changes
 * into baselines or compare the wrong neighbours.
 */
#include "history/timeline.hpp"

#include <optional>
#include <string>

#include "history/line_diff.hpp"
#include "history/snapshot_kind.hpp"

namespace history {
namespace {

// Empty lines are dropped, so "a\n\nb\n" gives two lines. They are copied out of the text, since
// Builder keeps them for later comparisons.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > pos) {
            lines.emplace_back(text.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return lines;
}

std::string linesCounted(std::string_view text) {
    const std::size_t n = linesOf(text).size();
    return std::to_string(n) + (n == 1 ? " line" : " lines");
}

// What a probe's output, as the service last recorded it, is known to be. The
// service records an output only when it differs from the one before, and
// starts with an empty one.
enum class Last { unknown, empty, output };

// Keeps two things for each probe: the last contents to compare with (tree_, kernel_), unset until
// a baseline is made, and what its last output was (usbLast_, kernelLast_), which serves only to
// tell whose an empty output is.
class Builder {
public:
    void add(const SplitRecord& record) {
        // The flag is read and cleared for each record, so a failure explains an empty output only
        // in the very next record; even a cut record between them ends it.
        const bool failedJustBefore = usbFailedJustBefore_;
        usbFailedJustBefore_ = false;
        // A cut record leaves the trees and lists alone: comparing with part of a tree would
        // report its missing lines as removed.
        if (!record.complete) {
            note(record, "a record cut short (damaged or truncated file); not used");
            return;
        }
        const std::string_view message = record.message();
        switch (classify(record.level, message)) {
            case SnapshotKind::restart:
                entries_.push_back(entryAt(record, EntryKind::restart));
                // With nothing left to compare with, the next tree and the next list become
                // baselines. restarted_ is never cleared, as any baseline made from here on
                // follows a restart.
                tree_.reset();
                kernel_.reset();
                usbLast_ = Last::empty;
                kernelLast_ = Last::empty;
                restarted_ = true;
                return;
            case SnapshotKind::usbProbeFailed:
                entries_.push_back(entryAt(record, EntryKind::usbProbeFailed));
                usbFailedJustBefore_ = true;
                return;
            case SnapshotKind::usbTree:
                addTree(record, parseUsbTree(message));
                return;
            case SnapshotKind::kernelList:
                addKernel(record, linesOf(message));
                return;
            case SnapshotKind::emptyOutput:
                addEmpty(record, failedJustBefore);
                return;
            case SnapshotKind::unknown:
                note(record, "a record that is neither a USB tree nor a kernel list (" +
                                 record.level + ", " + linesCounted(message) + ")");
                return;
        }
    }

    std::vector<Entry> take() { return std::move(entries_); }

private:
    static Entry entryAt(const SplitRecord& record, EntryKind kind) {
        Entry entry;
        entry.kind = kind;
        entry.stamp = record.stamp;
        entry.time = record.time;
        return entry;
    }

    void note(const SplitRecord& record, std::string text) {
        Entry entry = entryAt(record, EntryKind::note);
        entry.text = std::move(text);
        entries_.push_back(std::move(entry));
    }

    void addTree(const SplitRecord& record, std::vector<UsbLine> tree) {
        if (!tree_) {
            Entry entry = entryAt(record, EntryKind::usbBaseline);
            entry.added = tree;
            entry.afterRestart = restarted_;
            entries_.push_back(std::move(entry));
        } else {
            Entry entry = entryAt(record, EntryKind::usbChange);
            // Both differences need the old tree, so tree_ is replaced only after them. With A and
            // B before and B and C now, A is removed and C added.
            entry.removed = linesNotIn(*tree_, tree);
            entry.added = linesNotIn(tree, *tree_);
            entries_.push_back(std::move(entry));
        }
        tree_ = std::move(tree);
        usbLast_ = Last::output;
    }

    void addKernel(const SplitRecord& record, std::vector<std::string> lines) {
        if (!kernel_) {
            Entry entry = entryAt(record, EntryKind::kernelBaseline);
            entry.lines = lines;
            entry.afterRestart = restarted_;
            entries_.push_back(std::move(entry));
        } else {
            Entry entry = entryAt(record, EntryKind::kernelChange);
            entry.lines = linesNotIn(lines, *kernel_);
            entry.gone = linesNotIn(*kernel_, lines).size();
            entries_.push_back(std::move(entry));
        }
        kernel_ = std::move(lines);
        kernelLast_ = Last::output;
    }

    // An empty output is the USB probe's when it follows that probe's failure
    // (the service records the failure, then the empty output that replaced
    // the tree), or when the kernel list is already empty; it is the kernel
    // list's when the USB output is already empty. Otherwise either could
    // have given it.
    void addEmpty(const SplitRecord& record, bool failedJustBefore) {
        // Only the state changes: the failure has its entry already. tree_ stays, so the next tree
        // is compared with the one before the failure. If the USB output was empty before, this
        // one cannot be its, and the next branch takes it.
        if (failedJustBefore && usbLast_ != Last::empty) {
            usbLast_ = Last::empty;  // part of the failure just reported
        } else if (usbLast_ == Last::empty) {
            // An empty list goes the usual way: after a list of 40 lines it gives no new line and
            // 40 gone.
            addKernel(record, {});
        } else if (kernelLast_ == Last::empty) {
            note(record, "the USB probe gave no output (no USB bus found)");
            usbLast_ = Last::empty;
        } else {
            // Neither output is known to be empty, so no state is touched; a wrong guess would
            // mislead the reading of later empty outputs.
            note(record,
                 "an empty output: cannot tell whether the USB probe or the kernel list gave it");
        }
    }

    std::vector<Entry> entries_;
    std::optional<std::vector<UsbLine>> tree_;
    std::optional<std::vector<std::string>> kernel_;
    Last usbLast_ = Last::unknown;
    Last kernelLast_ = Last::unknown;
    bool restarted_ = false;
    bool usbFailedJustBefore_ = false;
};

}  // namespace

std::vector<Entry> buildTimeline(const std::vector<SplitRecord>& records) {
    Builder builder;
    for (const SplitRecord& record : records) {
        builder.add(record);
    }
    return builder.take();
}

// Failures are folded when they are neighbours among the selected entries: those at 10:00, 10:05
// and 10:10 become one, stamped 10:00, its count raised by two and lastStamp 10:10. A selected
// entry of another kind between them starts a new run. Filtering comes first, so failures outside
// the span are not counted.
std::vector<Entry> selectEntries(std::vector<Entry> entries, const TimeFilter& filter) {
    std::vector<Entry> selected;
    for (Entry& entry : entries) {
        if (!filter.contains(entry.time)) {
            continue;
        }
        if (entry.kind == EntryKind::usbProbeFailed && !selected.empty() &&
            selected.back().kind == EntryKind::usbProbeFailed) {
            ++selected.back().count;
            selected.back().lastStamp = entry.stamp;
            continue;
        }
        selected.push_back(std::move(entry));
    }
    return selected;
}

}  // namespace history
