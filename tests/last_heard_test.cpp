// The collector's last-heard file of a device, in every shape it may take:
// only its end is read, only a complete line of a time and a word counts,
// and anything else is "unknown" with a note, never a failure.

#include "history/files/last_heard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_test_support.hpp"
#include "history/records/rfc3339.hpp"
#include "scratch_dir.hpp"

namespace {

using testing_support::ScratchDir;

enum class Shape { file, absent, symlink, fifo, directory, sparse };

struct Case {
    const char* name;
    Shape shape;
    std::string content;
    std::string time;  // expected, as RFC 3339; empty: unknown
    std::string what;
    std::string note;  // expected to be contained in the note; empty: no note
};

// Exactly `n` bytes of lines that are not the collector's.
std::string filler(std::size_t n) {
    std::string text;
    while (text.size() < n) {
        text += "not a line of the collector's\n";
    }
    text.resize(n);
    text.back() = '\n';
    return text;
}

const std::vector<Case> cases = {
    {"LastLineWins", Shape::file,
     "2026-12-17T14:00:00+00:00 heartbeat\n2026-12-17T14:15:00.123456+01:00 record\n",
     "2026-12-17T13:15:00Z", "record", ""},
    {"LineStillBeingWrittenIsPassedOver", Shape::file,
     "2026-12-17T14:00:00Z heartbeat\n2026-12-17T14:15:00Z reco", "2026-12-17T14:00:00Z",
     "heartbeat", ""},
    {"DamagedLinesAtTheEndArePassedOver", Shape::file,
     "2026-12-17T14:00:00Z too-large\n2026-13-01T00:00:00Z heartbeat\n\x01\xff garbage\n"
     "2026-12-17T14:30:00Z\n",
     "2026-12-17T14:00:00Z", "too-large", ""},
    {"NoCompleteLine", Shape::file, "2026-12-17T14:00:00Z heartbeat", "", "", "no line of a time"},
    {"OnlyGarbage", Shape::file, "heartbeat 2026-12-17T14:00:00Z\n\n", "", "", "no line of a time"},
    {"Empty", Shape::file, "", "", "", "last-heard is empty"},
    // The last 4096 bytes start inside a line that reads well from there on:
    // it is a piece, not a line, and the lines after it are not the
    // collector's.
    {"TailStartsMidLine", Shape::file,
     std::string(100, 'x') + "2030-01-01T00:00:00Z forged\n" + filler(4096 - 28), "", "",
     "no line of a time"},
    {"LongFileReadOnlyAtItsEnd", Shape::file,
     "2020-01-01T00:00:00Z record\n" + filler(200000) + "2026-12-17T14:00:00Z heartbeat\n",
     "2026-12-17T14:00:00Z", "heartbeat", ""},
    // A gigabyte of holes: only its end is read. The last 4096 bytes start
    // with a whole line (a line feed before them).
    {"HugeSparseFile", Shape::sparse, "\n" + filler(4096 - 31) + "2026-12-17T14:00:00Z heartbeat\n",
     "2026-12-17T14:00:00Z", "heartbeat", ""},
    {"TailStartsWithAWholeLine", Shape::file,
     "x\n2026-12-17T14:00:00Z heartbeat\n" + filler(4096 - 31), "2026-12-17T14:00:00Z", "heartbeat",
     ""},
    {"Absent", Shape::absent, "", "", "", ""},
    {"SymbolicLinkIsNotFollowed", Shape::symlink, "2026-12-17T14:00:00Z heartbeat\n", "", "",
     "not a regular file"},
    {"FifoIsNotWaitedOn", Shape::fifo, "", "", "", "not a regular file"},
    {"Directory", Shape::directory, "", "", "", "not a regular file"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class LastHeardFile : public testing::TestWithParam<Case> {};

TEST_P(LastHeardFile, GivesTheLastWellFormedLineOrUnknown) {
    const Case& c = GetParam();
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir / "last-heard";
    switch (c.shape) {
        case Shape::file:
            ASSERT_TRUE(testing_support::writeFile(path, c.content));
            break;
        case Shape::absent:
            break;
        case Shape::symlink:
            ASSERT_TRUE(testing_support::writeFile(dir / "elsewhere", c.content));
            ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
            break;
        case Shape::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            break;
        case Shape::directory:
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            break;
        case Shape::sparse: {
            ASSERT_TRUE(testing_support::writeFile(path, ""));
            ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 30), 0);
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.content.data(), c.content.size()),
                      static_cast<ssize_t>(c.content.size()));
            ::close(fd);
            break;
        }
    }
    const platform::UniqueFd directory(
        ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
    const history::LastHeard heard =
        history::readLastHeardAt(platform::posixFileSystem(), directory.get(), dir.path());
    if (c.time.empty()) {
        EXPECT_FALSE(heard.time.has_value());
    } else {
        const auto expected = history::parseRecordStamp(c.time);
        ASSERT_TRUE(expected);
        ASSERT_TRUE(heard.time.has_value());
        EXPECT_EQ(*heard.time, *expected);
        EXPECT_EQ(heard.what, c.what);
    }
    if (c.note.empty()) {
        EXPECT_FALSE(heard.note.has_value()) << *heard.note;
    } else {
        ASSERT_TRUE(heard.note.has_value());
        EXPECT_NE(heard.note->find(c.note), std::string::npos) << *heard.note;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LastHeardFile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
