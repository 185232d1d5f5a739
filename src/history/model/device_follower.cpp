/*
 * Feeds a growing log through a chain of stages: the tail hands bytes to the splitter, whose
 * records pass the sequence filter into take, then the timeline, whose entries reach the sink.
 * While after_ is set, entries count as replayed; it is cleared when the marked record comes by,
 * or at the first settle that has not seen it. open runs the backups through the same chain before
 * the tail, so later polls go on from the state it built.
 */
#include "history/model/device_follower.hpp"

#include <fcntl.h>

#include "history/files/log_directory.hpp"
#include "platform/path.hpp"

namespace history {

// The stages hold lambdas that capture this, so the object must stay at one address. Members are
// initialised in the order of their declaration: tail_ comes after directory_ and path_ and must
// use these members, as the parameters have been moved from.
DeviceFollower::DeviceFollower(platform::FileSystem& fs, platform::UniqueFd directory,
                               std::string path, std::optional<RecordMark> after, FollowSink& sink)
    : directory_(std::move(directory)),
      path_(std::move(path)),
      sink_(sink),
      after_(after),
      timeline_([this](Entry&& entry) { sink_.add(std::move(entry), after_.has_value()); }),
      sequence_([this](SplitRecord&& record) { take(std::move(record)); }),
      splitter_([this](SplitRecord&& record) { sequence_.add(std::move(record)); },
                [this](const StrayBytes& piece) { stray_ += piece.size; }),
      tail_(fs, directory_.get(), path_) {}

DeviceFollower::~DeviceFollower() = default;

std::unique_ptr<DeviceFollower> DeviceFollower::open(platform::FileSystem& fs,
                                                     const DeviceLocation& where,
                                                     std::optional<RecordMark> after,
                                                     FollowSink& sink) {
    auto directory = where.parentFd < 0 ? fs.open(where.path, O_RDONLY | O_DIRECTORY)
                                        : fs.openDirectoryAt(where.parentFd, where.name);
    if (!directory) {
        sink.tell(platform::systemError("open", where.path, directory.error()).text);
        return nullptr;
    }
    auto listed = listLogDirectory(fs, directory->get(), where.path);
    if (!listed) {
        sink.tell(listed.error().text);
        return nullptr;
    }
    std::unique_ptr<DeviceFollower> follower(
        new DeviceFollower(fs, std::move(*directory), where.path, after, sink));
    // The backups whole, as the reader reads them; log.log is followed.
    for (const LogSource& source : listed->sources) {
        // The tail reads this file from its start below; read here as well, its records would
        // enter the chain twice.
        if (source.name == logFileName()) {
            continue;
        }
        follower->splitter_.beginSource();
        const SourceRead read =
            readSource(fs, *listed, source,
                       [&follower](std::string_view bytes) { follower->splitter_.feed(bytes); });
        if (read.error) {
            sink.tell(read.error->text);
        }
        follower->splitter_.endSource(read.cut);
    }
    // A read that reaches the limit may have left more behind. With 16 MiB a read, a log of 40 MiB
    // takes three: 16, 16 and 8, and the last one ends the loop.
    while (follower->readTail() >= followReadLimit) {
    }
    return follower;
}

// The mark is taken before the record is moved away. A record that is not complete still reaches
// the timeline, but never becomes a mark. The timeline gets the marked record while after_ is
// still set, so an entry it gives at once counts as replayed.
void DeviceFollower::take(SplitRecord&& record) {
    const std::optional<RecordMark> mark =
        record.complete ? std::optional<RecordMark>(markOf(record)) : std::nullopt;
    timeline_.add(std::move(record));
    if (!mark) {
        return;
    }
    last_ = mark;
    if (after_ && *after_ == *mark) {
        // The last record shown before: what follows is new. What was
        // outside any record before it was told by the first reading.
        sink_.settle(true);
        after_.reset();
        stray_ = 0;
    }
}

std::uint64_t DeviceFollower::readTail() {
    const LogTail::Read read =
        tail_.read([this](std::string_view bytes) { splitter_.feed(bytes); },
                   [this](LogTail::NextFile why) {
                       // Only a truncation closes the open record. After any other change of file
                       // it stays open, and its rest is expected at the start of the next one.
                       if (why == LogTail::NextFile::truncated) {
                           splitter_.endSource(true);
                           sink_.tell(platform::joinPath(path_, logFileName()) +
                                      " was truncated: read again from its start");
                       }
                       splitter_.beginSource();
                   },
                   followReadLimit);
    if (read.error) {
        sink_.tell(read.error->text);
    }
    return read.bytes;
}

// While the marked record is still awaited the count is dropped unsaid, since those bytes belong
// to what was shown before.
void DeviceFollower::tellStray() {
    if (stray_ > 0 && !after_) {
        sink_.tell(path_ + ": " + std::to_string(stray_) + " bytes outside any record skipped");
    }
    stray_ = 0;
}

std::uint64_t DeviceFollower::poll() {
    const std::uint64_t read = readTail();
    if (read > 0) {
        return read;
    }
    // The log did not grow since the last look: a record that ends as
    // records end is whole.
    settle();
    return 0;
}

// The order matters: flushing the splitter can send a last record into the filter, finishing the
// filter can send records to take, and take may find the mark. Only after that does a set after_
// mean that the record is gone from the log.
void DeviceFollower::settle() {
    splitter_.flushWhole(sequence_.placed());
    sequence_.finish();
    if (after_) {
        sink_.settle(true);
        sink_.tell(path_ +
                   ": the last record shown before is no longer in the log; "
                   "going on from its end");
        after_.reset();
        stray_ = 0;
    }
    tellStray();
    sink_.settle(false);
}

// While the mark is awaited, last_ would name an older record that is merely being replayed, and
// going on from there would show entries twice.
std::optional<RecordMark> DeviceFollower::shownUpTo() const {
    return after_ ? after_ : last_;
}

std::size_t DeviceFollower::bytes() const {
    return sizeof(*this) + timeline_.heldBytes() + sequence_.heldBytes() + splitter_.heldBytes() +
           sink_.bytes();
}

}  // namespace history
