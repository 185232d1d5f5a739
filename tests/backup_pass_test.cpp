/*
 * Tests the backup pass in two layers. planBackupPass turns a directory listing, the rules and a
 * time into two lists of names, so the rules on count, age, empty files and the rotation's own
 * backup are checked from a table without a disk. runBackupPass and compressBackup then work on
 * real files in scratch directories, through the POSIX file system or through one that fails a
 * chosen operation. Passes get the fixed time `now`, so the stamps in the file names decide and
 * the real clock plays no part.
 */
#include "logging/backup_pass.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "file_test_support.hpp"

using namespace std::chrono;
using namespace testing_support;
using logging::BackupPlan;
using logging::BackupRules;
using logging::layoutOf;
using logging::planBackupPass;
using platform::DirectoryEntry;

namespace {

// The rules of most cases: one backup, 31 days, compressed. In either limit a 0 means no limit, as
// the last case of the plan table shows.
const BackupRules installedRules{.backupsKept = 1, .ageLimitDays = 31, .compress = true};

// 2024-03-05 14:07:09.123 UTC; the age cut-off is 31 days earlier, at
// 2024-02-03 14:07:09.123.
const system_clock::time_point now =
    time_point_cast<system_clock::duration>(sys_days{2024y / 3 / 5} + 14h + 7min + 9s + 123ms);

// The third member, the size, keeps its default, which the plan must take as not empty: entries
// made here are expected to be kept and compressed.
DirectoryEntry file(std::string name) {
    return {std::move(name), true};
}
// A directory, a symbolic link (to anything), a FIFO: no regular file.
DirectoryEntry notAFile(std::string name) {
    return {std::move(name), false};
}
// The explicit size of 0 is what makes the plan remove the entry, whatever its stamp and the
// limits are.
DirectoryEntry emptyFile(std::string name) {
    return {std::move(name), true, 0};
}

TEST(LogFileLayout, SplitsThePathIntoDirectoryBaseAndExtension) {
    struct Case {
        const char* path;
        const char* directory;
        const char* base;
        const char* extension;
        const char* backupPath;
    };
    // Only the last dot of the last path component starts the extension: "app.tar.txt" gives
    // "app.tar" and ".txt", and the dot in "dir.d" does not count. A path without a slash has the
    // directory ".", yet its backups are named "b" and not "./b"; in the root directory the result
    // is "/b" without a doubled slash.
    const Case cases[] = {
        {"/var/log/brenmoor/tallowfen/log.log", "/var/log/brenmoor/tallowfen", "log", ".log",
         "/var/log/brenmoor/tallowfen/b"},
        {"log.log", ".", "log", ".log", "b"},
        {"/log.log", "/", "log", ".log", "/b"},
        {"dir/app.tar.txt", "dir", "app.tar", ".txt", "dir/b"},
        {"dir.d/noext", "dir.d", "noext", "", "dir.d/b"},
    };
    for (const auto& c : cases) {
        const auto layout = layoutOf(c.path);
        EXPECT_EQ(layout.directory, c.directory) << c.path;
        EXPECT_EQ(layout.base, c.base) << c.path;
        EXPECT_EQ(layout.extension, c.extension) << c.path;
        EXPECT_EQ(layout.pathOf("b"), c.backupPath) << c.path;
    }
}

TEST(BackupPlan, DecidesFromTheListingAlone) {
    // One listing with the plan it must lead to. The expected names are compared as vectors, so
    // their order is part of the expectation.
    struct Case {
        const char* what;
        std::vector<DirectoryEntry> listing;
        BackupRules rules;
        BackupPlan expected;
        const char* justMade = "";  // the backup the rotation behind the pass made
    };
    // The expected plans imply one ranking: the backup just made, then stamps up to now from the
    // newest down, then stamps after now, also from the newest down. Twins, the plain and the
    // ".gz" form of one stamp, share a place. Empty files are removed first and hold no place.
    // Then backupsKept cuts the ranking, and age is applied to what is left, which is why
    // 2023-12-01 is removed before 2024-01-01. The backup just made is exempt from the age limit,
    // but only if the listing has it as a regular file.
    const Case cases[] = {
        {"steady state: the log file and one compressed backup",
         {file("log.log"), file("log-2024-03-01T00-00-00.000.log.gz")},
         installedRules,
         {}},
        {"a new backup: the previous compressed one goes, the new one is compressed",
         {file("log-2024-03-01T00-00-00.000.log.gz"), file("log.log"),
          file("log-2024-03-05T14-00-00.000.log")},
         installedRules,
         {.remove = {"log-2024-03-01T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-05T14-00-00.000.log"}}},
        {"count rule: every older backup goes, newest first",
         {file("log-2024-02-10T00-00-00.000.log"), file("log-2024-03-04T00-00-00.000.log"),
          file("log-2024-03-02T00-00-00.000.log.gz"), file("log-2024-02-20T00-00-00.000.log")},
         installedRules,
         {.remove = {"log-2024-03-02T00-00-00.000.log.gz", "log-2024-02-20T00-00-00.000.log",
                     "log-2024-02-10T00-00-00.000.log"},
          .compress = {"log-2024-03-04T00-00-00.000.log"}}},
        {"twins count as one: both stay and the plain one is compressed again",
         {file("log-2024-03-04T00-00-00.000.log.gz"), file("log-2024-03-04T00-00-00.000.log"),
          file("log-2024-03-01T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-01T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-04T00-00-00.000.log"}}},
        {"two kept: three names, the oldest goes with its twin",
         {file("log-2024-03-04T00-00-00.000.log"), file("log-2024-03-03T00-00-00.000.log.gz"),
          file("log-2024-03-02T00-00-00.000.log.gz"), file("log-2024-03-02T00-00-00.000.log")},
         {.backupsKept = 2, .ageLimitDays = 31, .compress = true},
         {.remove = {"log-2024-03-02T00-00-00.000.log.gz", "log-2024-03-02T00-00-00.000.log"},
          .compress = {"log-2024-03-04T00-00-00.000.log"}}},
        {"age: one millisecond past the cut-off goes",
         {file("log-2024-02-03T14-07-09.122.log.gz")},
         installedRules,
         {.remove = {"log-2024-02-03T14-07-09.122.log.gz"}}},
        {"age: exactly at the cut-off stays and is compressed",
         {file("log-2024-02-03T14-07-09.123.log")},
         installedRules,
         {.compress = {"log-2024-02-03T14-07-09.123.log"}}},
        {"age after count: the count rule's removals come first",
         {file("log-2024-01-01T00-00-00.000.log"), file("log-2023-12-01T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2023-12-01T00-00-00.000.log.gz", "log-2024-01-01T00-00-00.000.log"}}},
        {"foreign names, other bases, directories and links are left alone",
         {file("log.log"), file("log.log.1"), file("log-notes.log"), file("log.log.gz"),
          file("other-2024-03-01T00-00-00.000.log"), file("log-2024-03-01T00-00-00.000.txt"),
          notAFile("log-2024-03-04T00-00-00.000.log"),
          notAFile("log-2024-03-03T00-00-00.000.log.gz"),
          notAFile("log-2023-03-03T00-00-00.000.log.gz"),
          file("log-2024-01-01T00-00-00.000.log.gz.gz")},
         installedRules,
         {}},
        {"a link or directory named as a newer backup pushes no backup out",
         {notAFile("log-2024-03-05T14-00-00.000.log"),
          notAFile("log-2024-03-05T13-00-00.000.log.gz"),
          file("log-2024-03-01T00-00-00.000.log.gz")},
         installedRules,
         {},
         "log-2024-03-05T14-00-00.000.log"},
        {"invalid stamps are no backups",
         {file("log-2024-02-30T00-00-00.000.log"), file("log-2024-03-04T24-00-00.000.log"),
          file("log-2024-03-04T00-00-00.00.log"), file("log-2024-13-01T00-00-00.000.log.gz"),
          file("log-2023-02-29T00-00-00.000.log"), file("log-2024-03-04T10-00-00.000.log")},
         installedRules,
         {.compress = {"log-2024-03-04T10-00-00.000.log"}}},
        {"a leap day is a valid stamp",
         {file("log-2024-02-29T00-00-00.000.log"), file("log-2024-02-28T00-00-00.000.log")},
         installedRules,
         {.remove = {"log-2024-02-28T00-00-00.000.log"},
          .compress = {"log-2024-02-29T00-00-00.000.log"}}},
        {"without compression nothing is compressed",
         {file("log-2024-03-04T00-00-00.000.log"), file("log-2024-03-03T00-00-00.000.log")},
         {.backupsKept = 1, .ageLimitDays = 31, .compress = false},
         {.remove = {"log-2024-03-03T00-00-00.000.log"}}},
        {"a name stamped after now ranks below the others, whatever its time",
         {file("log-2025-06-01T00-00-00.000.log.gz"), file("log-2024-03-05T14-07-09.000.log"),
          file("log-2024-03-05T14-07-09.124.log.gz")},
         installedRules,
         {.remove = {"log-2025-06-01T00-00-00.000.log.gz", "log-2024-03-05T14-07-09.124.log.gz"},
          .compress = {"log-2024-03-05T14-07-09.000.log"}}},
        {"names stamped after now keep their order among themselves",
         {file("log-2025-06-01T00-00-00.000.log.gz"), file("log-2025-07-01T00-00-00.000.log")},
         installedRules,
         {.remove = {"log-2025-06-01T00-00-00.000.log.gz"},
          .compress = {"log-2025-07-01T00-00-00.000.log"}}},
        {"just made, the plain case: the older one goes",
         {file("log-2024-03-01T00-00-00.000.log.gz"), file("log-2024-03-05T14-07-09.123.log")},
         installedRules,
         {.remove = {"log-2024-03-01T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-05T14-07-09.123.log"}},
         "log-2024-03-05T14-07-09.123.log"},
        {"just made one millisecond ahead of now (a name taken): it stays, the older one goes",
         {file("log-2024-03-05T14-07-09.123.log.gz"), file("log-2024-03-05T14-07-09.124.log")},
         installedRules,
         {.remove = {"log-2024-03-05T14-07-09.123.log.gz"},
          .compress = {"log-2024-03-05T14-07-09.124.log"}},
         "log-2024-03-05T14-07-09.124.log"},
        {"just made one second ahead of now (the clock stepped back): it stays",
         {file("log-2024-03-05T14-07-10.123.log"), file("log-2024-03-05T14-07-09.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-05T14-07-09.000.log.gz"},
          .compress = {"log-2024-03-05T14-07-10.123.log"}},
         "log-2024-03-05T14-07-10.123.log"},
        {"just made with the clock days behind an older name: the older name goes",
         {file("log-2024-03-09T00-00-00.000.log.gz"), file("log-2024-03-05T14-07-09.123.log"),
          file("log-2024-03-04T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-04T00-00-00.000.log.gz", "log-2024-03-09T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-05T14-07-09.123.log"}},
         "log-2024-03-05T14-07-09.123.log"},
        {"just made, named before the age cut-off (the clock far behind): it stays",
         {file("log-2023-12-01T00-00-00.000.log"), file("log-2024-03-01T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-01T00-00-00.000.log.gz"},
          .compress = {"log-2023-12-01T00-00-00.000.log"}},
         "log-2023-12-01T00-00-00.000.log"},
        {"just made and already compressed: it stays as it is",
         {file("log-2024-03-05T14-07-09.124.log.gz"), file("log-2024-03-05T14-07-09.123.log")},
         installedRules,
         {.remove = {"log-2024-03-05T14-07-09.123.log"}},
         "log-2024-03-05T14-07-09.124.log"},
        {"just made, but not listed: the names decide",
         {file("log-2024-03-05T14-07-09.000.log"), file("log-2024-03-04T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-04T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-05T14-07-09.000.log"}},
         "log-2024-03-05T14-07-09.124.log"},
        {"an empty backup never displaces one with records, and goes",
         {emptyFile("log-2024-03-05T14-00-00.000.log"), file("log-2024-03-01T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-05T14-00-00.000.log"}}},
        {"empty backups go, compressed or not, and count for nothing",
         {emptyFile("log-2024-03-05T13-00-00.000.log.gz"), file("log-2024-03-01T00-00-00.000.log"),
          emptyFile("log-2024-03-05T14-00-00.000.log"), file("log-2024-02-20T00-00-00.000.log.gz")},
         installedRules,
         {.remove = {"log-2024-03-05T14-00-00.000.log", "log-2024-03-05T13-00-00.000.log.gz",
                     "log-2024-02-20T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-01T00-00-00.000.log"}}},
        {"an empty twin (a compression cut short) goes and the backup is compressed again",
         {emptyFile("log-2024-03-04T00-00-00.000.log.gz"), file("log-2024-03-04T00-00-00.000.log")},
         installedRules,
         {.remove = {"log-2024-03-04T00-00-00.000.log.gz"},
          .compress = {"log-2024-03-04T00-00-00.000.log"}}},
        {"only empty backups: none is kept, none compressed",
         {emptyFile("log-2024-03-04T00-00-00.000.log"),
          emptyFile("log-2024-03-03T00-00-00.000.log")},
         {.backupsKept = 0, .ageLimitDays = 0, .compress = true},
         {.remove = {"log-2024-03-04T00-00-00.000.log", "log-2024-03-03T00-00-00.000.log"}}},
        {"no limits: everything stays",
         {file("log-2000-03-04T00-00-00.000.log.gz"), file("log-2024-03-03T00-00-00.000.log")},
         {.backupsKept = 0, .ageLimitDays = 0, .compress = true},
         {.compress = {"log-2024-03-03T00-00-00.000.log"}}},
    };
    const auto layout = layoutOf("/var/log/brenmoor/tallowfen/log.log");
    for (const auto& c : cases) {
        // The plan depends on these arguments alone, so one `now` serves the whole table and each
        // stamp can be compared with it by eye.
        const BackupPlan plan = planBackupPass(c.listing, layout, c.rules, now, c.justMade);
        // A failed expectation does not end the loop, and `what` says which row it belongs to.
        EXPECT_EQ(plan.remove, c.expected.remove) << c.what;
        EXPECT_EQ(plan.compress, c.expected.compress) << c.what;
    }
}

TEST(BackupPlan, CutOffIsExactBelowAMillisecond) {
    // A stamp has whole milliseconds; the clock has nanoseconds.
    const std::vector<DirectoryEntry> listing = {file("log-2024-02-03T14-07-09.123.log.gz")};
    const auto layout = layoutOf("log.log");
    // At `now` the cut-off is 14:07:09.123 exactly, equal to the stamp, and the backup stays.
    EXPECT_TRUE(planBackupPass(listing, layout, installedRules, now).remove.empty());
    // One nanosecond later the cut-off is 14:07:09.123000001 and the stamp lies before it. A
    // cut-off rounded to milliseconds would still keep the file.
    EXPECT_EQ(planBackupPass(listing, layout, installedRules, now + 1ns).remove.size(), 1U);
}

// Gives each test a scratch directory of its own and the layout of a log file in it, since
// GoogleTest builds a new fixture object for each test.
class BackupPassTest : public ::testing::Test {
protected:
    // A pass with no rotation behind it.
    void runPass(platform::FileSystem& fs) {
        // Made anew for each pass because runBackupPass takes the rotation by reference and may
        // clear it.
        logging::LatestRotation none{logging::noRotation};
        logging::runBackupPass(fs, layout, installedRules, now, none);
    }

    // Must be declared before layout, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    ScratchDir dir;
    logging::LogFileLayout layout = layoutOf(dir / "log.log");
};

TEST_F(BackupPassTest, OnlyThePassThatFindsTheLatestRotationsBackupTakesItOnTrust) {
    // The rotation named a backup one millisecond ahead of now, beside a
    // leftover at now. Before the rename the pass goes by the names and
    // leaves the rotation for the next pass; after it, the pass keeps the new
    // backup and clears the rotation, so later passes go by names again.
    const std::string leftover = dir / "log-2024-03-05T14-07-09.123.log.gz";
    // Only the name exists at first. The file is written after the first pass, in the place of the
    // rotation's rename.
    const std::string made = dir / "log-2024-03-05T14-07-09.124.log";
    ASSERT_TRUE(writeFile(leftover, "leftover"));
    // The stamp ends in .124 while now ends in .123, so by names alone this backup would rank
    // below the leftover and be removed.
    logging::LatestRotation latest{
        logging::rotationStampOf(sys_days{2024y / 3 / 5} + 14h + 7min + 9s + 124ms)};
    const auto pass = [&] {
        logging::runBackupPass(platform::posixFileSystem(), layout, installedRules, now, latest);
    };
    // The backup the rotation announced is not in the directory yet, so the leftover is the only
    // one and is kept.
    pass();
    // Clearing the rotation here would leave the next pass with the names alone, and it would
    // delete the newest records.
    EXPECT_NE(latest.load(), logging::noRotation);
    EXPECT_EQ(listNames(dir.path()),
              std::vector<std::string>{"log-2024-03-05T14-07-09.123.log.gz"});

    ASSERT_TRUE(writeFile(made, "newest records"));
    // Now the announced backup is listed: it takes the one place, the leftover goes, and the new
    // file is compressed.
    pass();
    // With the rotation cleared, a later pass can no longer put this name first on its account.
    EXPECT_EQ(latest.load(), logging::noRotation);
    EXPECT_EQ(listNames(dir.path()),
              std::vector<std::string>{"log-2024-03-05T14-07-09.124.log.gz"});
    EXPECT_EQ(gunzip(readFile(made + ".gz").value_or("")), "newest records");
}

TEST_F(BackupPassTest, LeavesOneCompressedBackupWithTheSourcesBitsAndOwner) {
    const std::string newest = dir / "log-2024-03-05T14-00-00.000.log";
    const std::string content = logLikeText(200 * 1024);
    // The mode is given so that the compressed copy can be checked for it below.
    ASSERT_TRUE(writeFile(newest, content, 0640));
    ASSERT_TRUE(writeFile(dir / "log-2024-03-01T00-00-00.000.log.gz", "old"));
    // Newer than the ".gz" from 1 March but older than the backup of 14:00, so with one backup
    // kept both of these go.
    ASSERT_TRUE(writeFile(dir / "log-2024-03-05T13-00-00.000.log", "older"));
    ASSERT_TRUE(writeFile(dir / "log.log", "current"));
    ASSERT_TRUE(writeFile(dir / "notes.txt", "foreign"));
    // A directory with the name of a backup must survive the pass and take no place in the count.
    ASSERT_EQ(::mkdir((dir / "log-2024-03-05T15-00-00.000.log").c_str(), 0755), 0);
    // Giving a file to another user needs privileges, so the ownership checks run only as root;
    // without it the rest of the test still holds.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(newest.c_str(), 4321, 8765), 0);
    }

    runPass(platform::posixFileSystem());

    EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"log-2024-03-05T14-00-00.000.log.gz",
                                                               "log-2024-03-05T15-00-00.000.log",
                                                               "log.log", "notes.txt"}));
    const std::string gz = readFile(newest + ".gz").value();
    // The length 10 is needed because the literal contains zero bytes: built from the bare
    // literal, the string would end at the first of them.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 200 KiB.
    EXPECT_TRUE(gunzip(gz) == content);
    const struct stat st = statOf(newest + ".gz");
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of these
    // would fail the test too.
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321U);
        EXPECT_EQ(st.st_gid, 8765U);
    }
    // The log file in use shares the base and the extension but has no stamp, so the pass must not
    // touch it.
    EXPECT_EQ(readFile(dir / "log.log"), "current");
}

TEST_F(BackupPassTest, ReplacesAnIncompleteTwin) {
    const std::string source = dir / "log-2024-03-05T14-00-00.000.log";
    ASSERT_TRUE(writeFile(source, "whole backup\n"));
    // The twin is not empty, so the rule on empty files does not remove it. What marks it as
    // unfinished is the plain file beside it, which a completed compression would have deleted.
    ASSERT_TRUE(writeFile(source + ".gz", "\x1f\x8b truncated"));
    runPass(platform::posixFileSystem());
    EXPECT_EQ(listNames(dir.path()),
              (std::vector<std::string>{"log-2024-03-05T14-00-00.000.log.gz"}));
    // The content comes from the plain file, so the old bytes under the ".gz" name were replaced
    // and not appended to.
    EXPECT_EQ(gunzip(readFile(source + ".gz").value()), "whole backup\n");
}

// Links and directories at backup names are never followed, compressed,
// deleted or counted, and the compressed copy is never made through one; a
// backup whose ".gz" name is taken by one stays uncompressed, whole.
TEST_F(BackupPassTest, LinksAndDirectoriesAtBackupNamesAreLeftAlone) {
    // One object planted beside a single real backup. With `compressed` false the planted object
    // occupies the ".gz" name, and the backup has to stay in its plain form.
    struct Case {
        const char* what;
        const char* name;  // what is planted, beside the backup
        char type;         // 'l' link to `target`, 'h' hard link to it, 'd' directory
        const char* target;
        bool compressed;  // the backup is compressed all the same
    };
    const std::string backupName = "log-2024-03-04T00-00-00.000.log";
    // The planted stamp of 5 March, 14:00, is newer than the backup and not after now, so if it
    // counted, the real backup would be pushed out. The hard link differs from the other objects:
    // it is a regular file and passes for an incomplete twin, so its name is replaced, while the
    // file outside keeps its content under its own name.
    const Case cases[] = {
        {"a link named as a newer backup, to a file outside", "log-2024-03-05T14-00-00.000.log",
         'l', "secret", true},
        {"a link named as a newer compressed backup", "log-2024-03-05T14-00-00.000.log.gz", 'l',
         "secret", true},
        {"a link at the backup's .gz name, to a file outside", "log-2024-03-04T00-00-00.000.log.gz",
         'l', "secret", false},
        {"a dangling link at the backup's .gz name", "log-2024-03-04T00-00-00.000.log.gz", 'l',
         "missing", false},
        {"a directory at the backup's .gz name", "log-2024-03-04T00-00-00.000.log.gz", 'd', "",
         false},
        {"a second name of a file outside at the backup's .gz name: replaced, never truncated",
         "log-2024-03-04T00-00-00.000.log.gz", 'h', "secret", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New directories for each case, so that nothing planted earlier can influence the next
        // listing.
        const ScratchDir logs;
        const ScratchDir outside;
        // Hides the fixture's member of the same name, which belongs to the fixture's own
        // directory.
        const logging::LogFileLayout layout = layoutOf(logs / "log.log");
        const std::string backup = logs / backupName;
        const std::string planted = logs / c.name;
        ASSERT_TRUE(writeFile(backup, "records\n", 0640));
        // The mode differs from the backup's 0640, so a change of mode that went through a link
        // would show in the check of 0600 below.
        ASSERT_TRUE(writeFile(outside / "secret", "secret\n", 0600));
        if (c.type == 'l') {
            ASSERT_EQ(::symlink((outside / c.target).c_str(), planted.c_str()), 0);
        } else if (c.type == 'h') {
            // A hard link needs an existing target on the same file system, so both scratch
            // directories have to lie on one. The symbolic link above may point to nothing.
            ASSERT_EQ(::link((outside / c.target).c_str(), planted.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
        }
        logging::LatestRotation none{logging::noRotation};
        logging::runBackupPass(platform::posixFileSystem(), layout, installedRules, now, none);

        if (c.compressed) {
            EXPECT_EQ(gunzip(readFile(backup + ".gz").value_or("")), "records\n");
            // Once the compressed copy is complete the plain file goes, or the next pass would
            // compress it again.
            EXPECT_FALSE(exists(backup));
        } else {
            EXPECT_EQ(readFile(backup), "records\n");
        }
        // The hard link is left out because its name now holds the compressed copy.
        if (c.type != 'h') {
            struct stat st {};
            // lstat looks at the planted object itself. stat would follow a link, and would fail
            // on the dangling one.
            ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
            EXPECT_EQ(c.type == 'l' ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode), true);
        }
        EXPECT_EQ(readFile(outside / "secret"), "secret\n");
        EXPECT_EQ(statOf(outside / "secret").st_mode & 07777, 0600U);
        // Opening the dangling link for creation would have made a file "missing" here, so the
        // listing shows that nothing was created through it.
        EXPECT_EQ(listNames(outside.path()), std::vector<std::string>{"secret"});
    }
    // Asked to compress a link directly, the compression opens nothing
    // through it.
    const ScratchDir logs;
    const ScratchDir outside;
    ASSERT_TRUE(writeFile(outside / "secret", "secret\n", 0600));
    const std::string link = logs / backupName;
    ASSERT_EQ(::symlink((outside / "secret").c_str(), link.c_str()), 0);
    // This call goes round the plan, which would have left the link out, so compressBackup has to
    // refuse it by itself.
    EXPECT_FALSE(logging::compressBackup(platform::posixFileSystem(), link, logs.path()));
    EXPECT_EQ(listNames(logs.path()), std::vector<std::string>{backupName});
}

TEST_F(BackupPassTest, DeletesAnExpiredOnlyBackup) {
    // The stamp is 60 days before now, past the limit of 31. As the only backup it would pass the
    // count rule, and its one byte keeps it from being removed as empty, so age alone decides.
    ASSERT_TRUE(writeFile(dir / "log-2024-01-05T14-00-00.000.log.gz", "x"));
    ASSERT_TRUE(writeFile(dir / "log.log", "current"));
    runPass(platform::posixFileSystem());
    EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"log.log"}));
}

TEST_F(BackupPassTest, AFailedCompressionLeavesTheSourceAndNoTarget) {
    const std::string source = dir / "log-2024-03-05T14-00-00.000.log";
    // Large enough that the source takes at least three reads and the target at least two writes;
    // otherwise the rules with a skip would not take effect and the compression would succeed.
    const std::string content = logLikeText(300 * 1024);
    const std::string target = source + ".gz";
    // Every step after the target is filled; each must undo the target.
    const FaultFileSystem::Rule faults[] = {
        {.op = Op::write, .pathSuffix = ".gz", .errnum = ENOSPC, .skip = 1},
        {.op = Op::read, .pathSuffix = ".log", .errnum = EIO, .skip = 2},
        {.op = Op::sync, .pathSuffix = ".gz", .errnum = EIO},
        {.op = Op::close, .pathSuffix = ".gz", .errnum = EIO},
        {.op = Op::sync, .pathSuffix = dir.path(), .errnum = EIO},
        {.op = Op::close, .pathSuffix = ".log", .errnum = EIO},
        {.op = Op::remove, .pathSuffix = ".log", .errnum = EACCES},
    };
    for (const auto& fault : faults) {
        // Written again in each round, because the successful pass at the end of the round before
        // has deleted it.
        ASSERT_TRUE(writeFile(source, content));
        FaultFileSystem fs;
        fs.fail(fault);
        EXPECT_FALSE(logging::compressBackup(fs, source, dir.path()));
        EXPECT_TRUE(readFile(source) == content);
        EXPECT_FALSE(exists(target));
        // Nothing stays open: the whole pass then succeeds on a clean try.
        fs.clear();
        // The same file system object with its rule cleared: the failed attempt must have left
        // nothing behind that hinders the next one.
        runPass(fs);
        EXPECT_TRUE(gunzip(readFile(target).value_or("")) == content);
        // Without this the next round would start with a target already present, and its check
        // that none exists could fail for the wrong reason.
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
}

TEST_F(BackupPassTest, AFailureBeforeCompressingLeavesNoTarget) {
    const std::string source = dir / "log-2024-03-05T14-00-00.000.log";
    ASSERT_TRUE(writeFile(source, "backup"));
    // These strike before any data is copied. When the change of owner fails the target has
    // already been opened, so it must be removed again; the failures before that have no target to
    // undo.
    const FaultFileSystem::Rule faults[] = {
        {.op = Op::open, .pathSuffix = ".log"},
        {.op = Op::statusOf, .pathSuffix = ".log"},
        {.op = Op::open, .pathSuffix = ".gz"},
        {.op = Op::changeOwner, .pathSuffix = ".gz", .errnum = EPERM},
    };
    for (const auto& fault : faults) {
        FaultFileSystem fs;
        fs.fail(fault);
        EXPECT_FALSE(logging::compressBackup(fs, source, dir.path()));
        EXPECT_EQ(readFile(source), "backup");
        EXPECT_FALSE(exists(source + ".gz"));
        // Each file is opened once: the source, the target, the directory.
        FaultFileSystem clean;
        EXPECT_TRUE(logging::compressBackup(clean, source, dir.path()));
        // Counted on a run without faults. A fourth open would mean that some file is looked up by
        // name twice, and the name could lead to a different file the second time.
        EXPECT_EQ(clean.calls(Op::open), 3);
        // The clean run has turned the source into a ".gz"; the plain file is restored and the
        // copy removed so that the next fault meets the same start.
        ASSERT_TRUE(writeFile(source, "backup"));
        ::unlink((source + ".gz").c_str());
    }
}

TEST_F(BackupPassTest, KeepsGoingPastFailedDeletionsAndEndsQuietlyWhenListingFails) {
    ASSERT_TRUE(writeFile(dir / "log-2024-03-05T14-00-00.000.log", "new"));
    ASSERT_TRUE(writeFile(dir / "log-2024-03-04T00-00-00.000.log.gz", "a"));
    ASSERT_TRUE(writeFile(dir / "log-2024-03-03T00-00-00.000.log.gz", "b"));
    FaultFileSystem fs;
    fs.fail({.op = Op::listDirectory, .pathSuffix = ""});
    runPass(fs);
    EXPECT_EQ(listNames(dir.path()).size(), 3U);
    // The failed listing was the one call made: without a listing the pass has no basis for
    // deleting or compressing anything.
    EXPECT_EQ(fs.totalCalls(), 1);

    // The backup of 4 March comes first among the removals, being the newer of the two surplus
    // ones, so its failure shows whether the pass goes on to the next.
    fs.fail({.op = Op::remove, .pathSuffix = "04T00-00-00.000.log.gz", .errnum = EACCES});
    runPass(fs);
    // The backup of 3 March is gone and that of 5 March is compressed, so the failed removal
    // stopped neither the other removal nor the compression.
    EXPECT_EQ(listNames(dir.path()),
              (std::vector<std::string>{"log-2024-03-04T00-00-00.000.log.gz",
                                        "log-2024-03-05T14-00-00.000.log.gz"}));
}

}  // namespace
