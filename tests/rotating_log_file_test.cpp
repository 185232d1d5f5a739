#include "logging/rotating_log_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "fake_clock.hpp"
#include "file_test_support.hpp"
#include "logging/backup_name.hpp"
#include "logging/logging.hpp"
#include "logging/text_formatter.hpp"
#include "platform/monotonic_now.hpp"
#include "scratch_dir.hpp"

using namespace std::chrono;
using namespace testing_support;
using logging::LogFileSettings;
using logging::RotatingLogFile;

namespace {

constexpr std::int64_t limit = 1024 * 1024;  // the tests' size limit of 1 MB

// 2024-03-05 14:07:09.123987 UTC: backups made now are named ...14-07-09.123.
const sys_time<nanoseconds> rotationTime = sys_days{2024y / 3 / 5} + 14h + 7min + 9s + 123987us;
const std::string rotationStamp = "2024-03-05T14-07-09.123";

std::string bytes(std::size_t size, char fill = 'r') {
    std::string record(size, fill);
    if (size > 0) {
        record.back() = '\n';
    }
    return record;
}

class RotatingLogFileTest : public ::testing::Test {
protected:
    void SetUp() override { setFakeClock(rotationTime); }

    // 1 MB limit; by default every backup stays uncompressed, so tests can
    // read it back; the installed rules are used where the pass is the point.
    LogFileSettings settings(const std::string& filePath, bool installedRules = false) const {
        return LogFileSettings{
            .filePath = filePath,
            .sizeLimitMegabytes = 1,
            .ageLimitDays = 31,
            .backupsKept = installedRules ? 1 : 0,
            .localTimeInNames = false,
            .compressBackups = installedRules,
        };
    }

    std::string backupPath(const std::string& stamp = rotationStamp) const {
        return dir / ("log-" + stamp + ".log");
    }

    ScratchDir dir;
    UmaskGuard mask{027};
    std::string path = dir / "log.log";
};

TEST_F(RotatingLogFileTest, ConstructionTouchesNothing) {
    FaultFileSystem fs;
    {
        RotatingLogFile file(settings(path), &fakeClock, fs);
        file.waitForBackupPassForTesting();
    }
    EXPECT_EQ(fs.totalCalls(), 0);
}

TEST_F(RotatingLogFileTest, FirstWriteMakesDirectoriesAndFileWithMaskedModes) {
    const std::string nested = dir / "a/b/log.log";
    RotatingLogFile file(settings(nested, true), &fakeClock);
    ASSERT_TRUE(file.write("first record\n"));
    file.waitForBackupPassForTesting();
    EXPECT_EQ(statOf(dir / "a").st_mode & 07777, 0740U);
    EXPECT_EQ(statOf(dir / "a/b").st_mode & 07777, 0740U);
    EXPECT_EQ(statOf(nested).st_mode & 07777, 0640U);
    EXPECT_EQ(readFile(nested), "first record\n");
    EXPECT_EQ(listNames(dir / "a/b"), std::vector<std::string>{"log.log"});
}

TEST_F(RotatingLogFileTest, AppendsToAnExistingFileAndKeepsItsMode) {
    ASSERT_TRUE(writeFile(path, "old\n", 0600));
    RotatingLogFile file(settings(path), &fakeClock);
    ASSERT_TRUE(file.write("new\n"));
    ASSERT_TRUE(file.write("newer\n"));
    file.waitForBackupPassForTesting();
    EXPECT_EQ(readFile(path), "old\nnew\nnewer\n");
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600U);
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"log.log"});
}

TEST_F(RotatingLogFileTest, FirstOpeningRotatesOnReachingTheLimit) {
    struct Case {
        std::int64_t existing;
        std::int64_t record;
        bool rotates;
    };
    const Case cases[] = {
        {limit - 10, 9, false}, {limit - 10, 10, true},  // exactly at the limit already rotates
        {limit - 10, 11, true}, {0, limit, false},       // an empty file never becomes a backup
        {1, limit - 2, false},
    };
    for (const auto& c : cases) {
        const std::string old = bytes(static_cast<std::size_t>(c.existing), 'o');
        const std::string record = bytes(static_cast<std::size_t>(c.record));
        ASSERT_TRUE(writeFile(path, old));
        {
            RotatingLogFile file(settings(path), &fakeClock);
            ASSERT_TRUE(file.write(record));
            file.waitForBackupPassForTesting();
        }
        if (c.rotates) {
            EXPECT_TRUE(readFile(backupPath()) == old) << c.existing << "+" << c.record;
            EXPECT_TRUE(readFile(path) == record);
        } else {
            EXPECT_FALSE(exists(backupPath())) << c.existing << "+" << c.record;
            EXPECT_TRUE(readFile(path) == old + record);
        }
        ::unlink(backupPath().c_str());
    }
}

TEST_F(RotatingLogFileTest, DuringTheRunOnlyPassingTheLimitRotates) {
    RotatingLogFile file(settings(path), &fakeClock);
    const std::string a = bytes(limit - 100, 'a');
    const std::string b = bytes(100, 'b');
    ASSERT_TRUE(file.write(a));
    ASSERT_TRUE(file.write(b));  // exactly at the limit: appended
    file.waitForBackupPassForTesting();
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"log.log"});
    ASSERT_TRUE(file.write("x"));  // any further byte rotates first
    file.waitForBackupPassForTesting();
    EXPECT_TRUE(readFile(backupPath()) == a + b);
    EXPECT_EQ(readFile(path), "x");
}

// A shipper tailing the file may still hold the record written just before a
// rotation; the rotation leaves it time to send that record first.
TEST_F(RotatingLogFileTest, ARotationWaitsUntilThePreviousRecordIsQuiet) {
    LogFileSettings quiet = settings(path);
    quiet.quietSecondsBeforeRotation = 1;
    RotatingLogFile file(quiet, &fakeClock);
    const std::string a = bytes(limit - 10, 'a');
    const std::string b = bytes(20, 'b');
    const auto start = platform::monotonicNow();
    ASSERT_TRUE(file.write(a));
    ASSERT_TRUE(file.write(b));  // passes the limit: rotates, after the wait
    EXPECT_GE(platform::monotonicNow() - start, 1s);
    file.waitForBackupPassForTesting();
    EXPECT_TRUE(readFile(backupPath()) == a);
    EXPECT_EQ(readFile(path), b);
}

TEST_F(RotatingLogFileTest, ARecordOfTheLimitIsAcceptedAndOneByteMoreRefused) {
    FaultFileSystem fs;
    RotatingLogFile file(settings(path), &fakeClock, fs);
    const std::string tooLong = bytes(limit + 1);
    const char* refusal = "write length 1048577 exceeds maximum file size 1048576";
    auto refused = file.write(tooLong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, refusal);
    EXPECT_EQ(fs.totalCalls(), 0);
    EXPECT_TRUE(listNames(dir.path()).empty());

    // A new, empty file takes a whole-limit record without rotating; the
    // next record of any length rotates.
    const std::string whole = bytes(limit, 'w');
    ASSERT_TRUE(file.write(whole));
    file.waitForBackupPassForTesting();
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"log.log"});
    ASSERT_TRUE(file.write("small\n"));
    file.waitForBackupPassForTesting();
    EXPECT_TRUE(readFile(backupPath()) == whole);
    EXPECT_EQ(readFile(path), "small\n");

    // With the file open and not empty: refused, and nothing on disk moves.
    const int callsBefore = fs.totalCalls();
    refused = file.write(tooLong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, refusal);
    EXPECT_EQ(fs.totalCalls(), callsBefore);
    EXPECT_EQ(readFile(path), "small\n");

    // Exactly the limit again: the non-empty file is rotated first.
    setFakeClock(rotationTime + 1s);
    ASSERT_TRUE(file.write(whole));
    file.waitForBackupPassForTesting();
    EXPECT_EQ(readFile(backupPath("2024-03-05T14-07-10.123")), "small\n");
    EXPECT_TRUE(readFile(path) == whole);
}

TEST_F(RotatingLogFileTest, RotationEndToEndLeavesOneCompressedBackup) {
    // Half past eight in the morning in Tokyo is still the previous day in
    // UTC, and the name must say so.
    const EnvGuard zone("TZ", "JST-9");
    setFakeClock(sys_days{2024y / 3 / 5} + 23h + 30min + 123456us);
    const bool root = ::geteuid() == 0;
    const std::string old = logLikeText(limit - 150);
    // Bits the fixture's creation mask (027) leaves alone: the new file is
    // created with the old bits, less the mask, as every new file is.
    ASSERT_TRUE(writeFile(path, old, 0640));
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    }
    ASSERT_TRUE(writeFile(dir / "log-2024-03-01T00-00-00.000.log.gz", "previous backup"));
    ASSERT_TRUE(writeFile(dir / "log-notes.log", "foreign"));

    RotatingLogFile file(settings(path, true), &fakeClock);
    const std::string first = bytes(100, 'f');
    const std::string second = bytes(100, 's');
    ASSERT_TRUE(file.write(first));
    ASSERT_TRUE(file.write(second));
    file.waitForBackupPassForTesting();

    const std::string backup = dir / "log-2024-03-05T23-30-00.123.log.gz";
    EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"log-2024-03-05T23-30-00.123.log.gz",
                                                               "log-notes.log", "log.log"}));
    const std::string gz = readFile(backup).value();
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_TRUE(gunzip(gz) == old + first);
    EXPECT_EQ(readFile(path), second);
    for (const std::string& p : {path, backup}) {
        const struct stat st = statOf(p);
        EXPECT_EQ(st.st_mode & 07777, 0640U) << p;
        if (root) {
            EXPECT_EQ(st.st_uid, 1234U) << p;
            EXPECT_EQ(st.st_gid, 5678U) << p;
        }
    }
}

TEST_F(RotatingLogFileTest, BackupNamesCarryUtcWhateverTheLocalTimeFlagSays) {
    // The pass reads every name as UTC: with a local stamp, nine hours ahead
    // here, the new backup would look newer than it is and the older one
    // would be judged by the wrong time.
    const EnvGuard zone("TZ", "JST-9");
    setFakeClock(sys_days{2024y / 3 / 5} + 23h + 30min + 123456us);
    for (const bool localTimeInNames : {false, true}) {
        SCOPED_TRACE(localTimeInNames);
        const ScratchDir scratch;
        const std::string logPath = scratch / "log.log";
        ASSERT_TRUE(writeFile(logPath, bytes(limit - 10)));
        ASSERT_TRUE(writeFile(scratch / "log-2024-03-05T23-00-00.000.log.gz", "older"));
        LogFileSettings withFlag = settings(logPath, true);
        withFlag.localTimeInNames = localTimeInNames;
        RotatingLogFile file(withFlag, &fakeClock);
        ASSERT_TRUE(file.write(bytes(100)));
        file.waitForBackupPassForTesting();
        EXPECT_EQ(listNames(scratch.path()),
                  (std::vector<std::string>{"log-2024-03-05T23-30-00.123.log.gz", "log.log"}));
    }
}

TEST_F(RotatingLogFileTest, ARotationNeverReplacesAnExistingFile) {
    // A leftover backup at this very millisecond and a compressed one at the
    // next: the rotation takes the first millisecond after both.
    ASSERT_TRUE(writeFile(backupPath(), "leftover"));
    ASSERT_TRUE(writeFile(backupPath("2024-03-05T14-07-09.124") + ".gz", "leftover gz"));
    RotatingLogFile file(settings(path), &fakeClock);
    const std::string full = bytes(limit, 'a');
    ASSERT_TRUE(file.write(full));
    ASSERT_TRUE(file.write("b\n"));  // rotates
    ASSERT_TRUE(file.write(full));   // rotates again within the same millisecond
    file.waitForBackupPassForTesting();
    EXPECT_EQ(readFile(backupPath()), "leftover");
    EXPECT_EQ(readFile(backupPath("2024-03-05T14-07-09.124") + ".gz"), "leftover gz");
    EXPECT_TRUE(readFile(backupPath("2024-03-05T14-07-09.125")) == full);
    EXPECT_EQ(readFile(backupPath("2024-03-05T14-07-09.126")), "b\n");
    EXPECT_TRUE(readFile(path) == full);
}

TEST_F(RotatingLogFileTest, WhenEveryNameAheadIsTakenTheRecordFailsAndNothingIsReplaced) {
    // Every millisecond of the look-ahead holds a backup already: renaming
    // over the last of them would destroy it.
    for (int ms = 0; ms < 1000; ++ms) {
        const std::string name = logging::makeBackupName(
            "log", ".log",
            time_point_cast<system_clock::duration>(rotationTime + milliseconds{ms}));
        ASSERT_TRUE(writeFile(dir / name, "leftover " + std::to_string(ms)));
    }
    const std::string last = backupPath("2024-03-05T14-07-10.122");
    const std::string full = bytes(limit, 'a');
    RotatingLogFile file(settings(path), &fakeClock);
    ASSERT_TRUE(file.write(full));
    auto failed = file.write("b\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "can't rename log file: rename " + path + " " + last + ": file exists");
    EXPECT_EQ(readFile(last), "leftover 999");
    EXPECT_TRUE(readFile(path) == full);
    // A moment later a name is free, and the record that waits goes in.
    advanceFakeClock(seconds{2});
    ASSERT_TRUE(file.write("c\n"));
    EXPECT_TRUE(readFile(backupPath("2024-03-05T14-07-11.123")) == full);
    EXPECT_EQ(readFile(path), "c\n");
}

TEST_F(RotatingLogFileTest, ANewFilesOwnerThatFailedIsHandedOverAtTheNextOpening) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    struct Case {
        const char* what;
        int failures;  // of the hand-over after the rotation; 0: for good
        bool handedOver;
    };
    const Case cases[] = {
        {"fails once: the next opening hands the file over", 1, true},
        {"fails for good: records still go into the file", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        const std::string logPath = scratch / "log.log";
        ASSERT_TRUE(writeFile(logPath, bytes(limit - 50, 'o'), 0640));
        ASSERT_EQ(::chown(logPath.c_str(), 1234, 5678), 0);
        FaultFileSystem fs;
        RotatingLogFile file(settings(logPath), &fakeClock, fs);
        fs.fail({.op = Op::changeOwner,
                 .pathSuffix = "/log.log",
                 .errnum = EPERM,
                 .times = c.failures});
        auto failed = file.write(bytes(100));  // rotates; the hand-over fails
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text, "chown " + logPath + ": operation not permitted");
        ASSERT_TRUE(file.write("next\n"));
        ASSERT_TRUE(file.write("more\n"));
        EXPECT_EQ(readFile(logPath), "next\nmore\n");
        const struct stat st = statOf(logPath);
        EXPECT_EQ(st.st_uid == 1234 && st.st_gid == 5678, c.handedOver);
        EXPECT_EQ(st.st_mode & 07777, 0640U);
    }
}

TEST_F(RotatingLogFileTest, TheRotationsOwnPassKeepsItsBackupWhateverItsName) {
    // A leftover named at the very millisecond of the rotation (a clock that
    // was reset): the rotation takes the next millisecond, one ahead of the
    // pass's clock, and its pass must keep that backup over the leftover.
    const std::string old = logLikeText(limit - 50);
    ASSERT_TRUE(writeFile(path, old));
    ASSERT_TRUE(writeFile(backupPath() + ".gz", "leftover"));
    RotatingLogFile file(settings(path, true), &fakeClock);
    ASSERT_TRUE(file.write(bytes(100)));
    file.waitForBackupPassForTesting();
    const std::string kept = backupPath("2024-03-05T14-07-09.124") + ".gz";
    EXPECT_EQ(listNames(dir.path()),
              (std::vector<std::string>{"log-2024-03-05T14-07-09.124.log.gz", "log.log"}));
    EXPECT_TRUE(gunzip(readFile(kept).value_or("")) == old);
}

TEST_F(RotatingLogFileTest, AnEmptyLogFileIsReplacedNeverMadeABackup) {
    // An empty log file that cannot be opened, once and then for good: no
    // backup is made of it, and the backup that holds records survives every
    // pass that the failures ask for.
    const std::string previous = dir / "log-2024-03-01T00-00-00.000.log.gz";
    ASSERT_TRUE(writeFile(previous, "records"));
    ASSERT_TRUE(writeFile(path, "", 0600));
    FaultFileSystem fs;
    fs.fail({.op = Op::open, .pathSuffix = "/log.log", .errnum = EACCES});
    {
        RotatingLogFile file(settings(path, true), &fakeClock, fs);
        ASSERT_TRUE(file.write("first\n"));
        file.waitForBackupPassForTesting();
    }
    EXPECT_EQ(readFile(path), "first\n");
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600U);
    EXPECT_EQ(listNames(dir.path()),
              (std::vector<std::string>{"log-2024-03-01T00-00-00.000.log.gz", "log.log"}));

    ASSERT_TRUE(writeFile(path, "", 0600));
    fs.fail({.op = Op::open, .pathSuffix = "/log.log", .errnum = EACCES, .times = 0});
    RotatingLogFile file(settings(path, true), &fakeClock, fs);
    for (int i = 0; i < 5; ++i) {
        setFakeClock(rotationTime + seconds{i});
        auto failed = file.write("lost\n");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text,
                  "can't open new logfile: open " + path + ": permission denied");
        file.waitForBackupPassForTesting();
    }
    EXPECT_EQ(listNames(dir.path()),
              (std::vector<std::string>{"log-2024-03-01T00-00-00.000.log.gz"}));
    EXPECT_EQ(readFile(previous), "records");
}

TEST_F(RotatingLogFileTest, OrdinaryWritesMakeNoFileSystemQueries) {
    FaultFileSystem fs;
    RotatingLogFile file(settings(path), &fakeClock, fs);
    ASSERT_TRUE(file.write("first\n"));
    file.waitForBackupPassForTesting();
    const auto queries = [&] {
        return fs.calls(Op::status) + fs.calls(Op::linkStatus) + fs.calls(Op::statusOf) +
               fs.calls(Op::open) + fs.calls(Op::listDirectory);
    };
    const int before = queries();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(file.write("record\n"));
    }
    EXPECT_EQ(queries(), before);
    EXPECT_EQ(fs.calls(Op::write), 1001);
}

TEST_F(RotatingLogFileTest, FailuresReturnTheirTextAndTheNextWriteTriesAgain) {
    struct Case {
        const char* what;
        bool fullFile;   // start with a log file one record short of rotating
        bool openFirst;  // have the writer open the file before the fault
        FaultFileSystem::Rule fault;
        const char* text;  // $P the log file, $B the backup, $D the test directory
        bool backupMade;
        bool staysOpen;              // the writer keeps its file (a failed record write or sync)
        bool recordWritten = false;  // the record is in the file all the same
    };
    const Case cases[] = {
        {"status query",
         false,
         false,
         {.op = Op::linkStatus, .pathSuffix = "/log.log", .errnum = EACCES},
         "error getting log file info: stat $P: permission denied",
         false,
         false},
        {"directory",
         false,
         false,
         {.op = Op::makeDirectory, .pathSuffix = "/sub", .errnum = EACCES},
         "can't make directories for new logfile: mkdir $D/sub: permission denied",
         false,
         false},
        {"rename",
         true,
         false,
         {.op = Op::rename, .pathSuffix = ".log", .errnum = EBUSY},
         "can't rename log file: rename $P $B: device or resource busy",
         false,
         false},
        {"owner of the new file",
         true,
         false,
         {.op = Op::changeOwner, .pathSuffix = "/log.log", .errnum = EPERM},
         "chown $P: operation not permitted",
         true,
         false},
        {"opening the new file",
         true,
         false,
         {.op = Op::open, .pathSuffix = "/log.log", .errnum = EMFILE},
         "can't open new logfile: open $P: too many open files",
         true,
         false},
        {"looking at the full file at its rotation (it is never created over)",
         true,
         true,
         {.op = Op::linkStatus, .pathSuffix = "/log.log", .errnum = EIO},
         "error getting log file info: stat $P: input/output error",
         false,
         false},
        {"closing the full file",
         true,
         true,
         {.op = Op::close, .pathSuffix = "/log.log", .errnum = EIO},
         "close $P: input/output error",
         false,
         false},
        {"writing the record",
         false,
         false,
         {.op = Op::write, .pathSuffix = "/log.log", .errnum = ENOSPC},
         "write $P: no space left on device",
         false,
         true},
        {"syncing the record",
         false,
         false,
         {.op = Op::syncData, .pathSuffix = "/log.log", .errnum = EIO},
         "sync $P: input/output error",
         false,
         true,
         true},
        {"syncing the directory after a rotation",
         true,
         false,
         {.op = Op::sync, .pathSuffix = "/sub", .errnum = EIO},
         "sync $D/sub: input/output error",
         true,
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        const std::string logPath = scratch / "sub/log.log";
        const std::string backup = scratch / ("sub/log-" + rotationStamp + ".log");
        std::string expected = c.text;
        for (const auto& [key, value] :
             {std::pair{"$P", logPath}, {"$B", backup}, {"$D", scratch.path()}}) {
            for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key)) {
                expected.replace(at, 2, value);
            }
        }
        const std::string old = c.fullFile ? bytes(limit - 50, 'o') : "";
        if (c.fullFile) {
            ASSERT_EQ(::mkdir((scratch / "sub").c_str(), 0755), 0);
            ASSERT_TRUE(writeFile(logPath, c.openFirst ? old.substr(0, 10) : old));
        }
        FaultFileSystem fs;
        RotatingLogFile file(settings(logPath), &fakeClock, fs);
        if (c.openFirst) {
            ASSERT_TRUE(file.write(old.substr(10)));
        }
        fs.fail(c.fault);
        auto failed = file.write(bytes(100));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text, expected);
        file.waitForBackupPassForTesting();
        EXPECT_EQ(readFile(logPath) == bytes(100), c.recordWritten);
        if (c.backupMade) {
            EXPECT_TRUE(readFile(backup) == old);
        } else {
            EXPECT_FALSE(exists(backup));
            if (c.fullFile) {
                EXPECT_TRUE(readFile(logPath) == old);
            }
        }
        // The next write opens afresh (status query and all) unless the
        // file stayed open, and succeeds now that the fault is gone.
        const int queriesBefore = fs.calls(Op::linkStatus);
        ASSERT_TRUE(file.write("next\n"));
        EXPECT_EQ(fs.calls(Op::linkStatus) == queriesBefore, c.staysOpen);
        EXPECT_TRUE(readFile(logPath).value_or("").ends_with("next\n"));
    }
}

// Whether a log file that cannot be opened is moved aside depends on who
// refuses: the file itself, which stays that way and lets records in only as
// a new file, or the system for a moment, when moving the file aside would
// only cost the backup the pass then deletes.
TEST_F(RotatingLogFileTest, OnlyALogFileThatRefusesTheProcessIsMovedAside) {
    struct Case {
        int errnum;
        bool refuses;
    };
    const Case cases[] = {
        {EACCES, true},  {EPERM, true},   {ELOOP, true},   {EISDIR, true},
        {ENXIO, true},   {ETXTBSY, true}, {EMFILE, false}, {ENFILE, false},
        {ENOMEM, false}, {EIO, false},    {EROFS, false},  {EAGAIN, false},
    };
    const std::string previousName = "log-2024-03-01T00-00-00.000.log.gz";
    const std::string madeName = "log-" + rotationStamp + ".log.gz";
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::errorDescription(c.errnum));
        const ScratchDir scratch;
        const std::string logPath = scratch / "log.log";
        ASSERT_TRUE(writeFile(logPath, "old\n"));
        ASSERT_TRUE(writeFile(scratch / previousName, "previous backup"));
        FaultFileSystem fs;
        fs.fail({.op = Op::open, .pathSuffix = "/log.log", .errnum = c.errnum});
        RotatingLogFile file(settings(logPath, true), &fakeClock, fs);
        auto first = file.write("first\n");
        file.waitForBackupPassForTesting();
        if (c.refuses) {
            ASSERT_TRUE(first);
            EXPECT_EQ(readFile(logPath), "first\n");
            EXPECT_EQ(listNames(scratch.path()), (std::vector<std::string>{madeName, "log.log"}));
            EXPECT_EQ(gunzip(readFile(scratch / madeName).value_or("")), "old\n");
            continue;
        }
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().text,
                  "open " + logPath + ": " + platform::errorDescription(c.errnum));
        EXPECT_EQ(readFile(logPath), "old\n");
        ASSERT_TRUE(file.write("second\n"));
        file.waitForBackupPassForTesting();
        EXPECT_EQ(readFile(logPath), "old\nsecond\n");
        EXPECT_EQ(listNames(scratch.path()), (std::vector<std::string>{previousName, "log.log"}));
        EXPECT_EQ(readFile(scratch / previousName), "previous backup");
    }
}

// A write that fails part-way, as on a disk that fills up in the middle of a
// record: the torn part is cut away again, and the bytes cut are not counted.
TEST_F(RotatingLogFileTest, AWriteCutShortIsCutAwayAgain) {
    FaultFileSystem fs;
    RotatingLogFile file(settings(path), &fakeClock, fs);
    ASSERT_TRUE(file.write("first\n"));
    fs.fail({.op = Op::write, .pathSuffix = "/log.log", .times = 1, .partial = 10});
    fs.fail({.op = Op::write, .pathSuffix = "/log.log", .errnum = ENOSPC});
    auto failed = file.write(bytes(100, 'p'));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "write " + path + ": no space left on device");
    EXPECT_EQ(readFile(path), "first\n");
    EXPECT_EQ(fs.calls(Op::truncate), 1);
    // Only "first\n" counts: a record that takes the file to the limit
    // exactly is appended without a rotation.
    const std::string rest = bytes(limit - 6, 'q');
    ASSERT_TRUE(file.write(rest));
    file.waitForBackupPassForTesting();
    EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"log.log"});
    EXPECT_TRUE(readFile(path) == "first\n" + rest);
}

// When even the cut fails, the torn part stays; the next record still starts
// at the start of a line, so that only the torn record reads as broken.
TEST_F(RotatingLogFileTest, ATornRecordThatCannotBeCutEndsItsLine) {
    struct Case {
        const char* what;
        std::string record;
        std::size_t partial;
        FaultFileSystem::Rule cutFault;
        std::string expected;
    };
    const Case cases[] = {
        {"the cut fails",
         bytes(100, 'p'),
         10,
         {.op = Op::truncate, .pathSuffix = "/log.log"},
         "first\npppppppppp\nnext\nafter\n"},
        {"the file's length cannot be learnt",
         bytes(100, 'p'),
         10,
         {.op = Op::statusOf, .pathSuffix = "/log.log"},
         "first\npppppppppp\nnext\nafter\n"},
        {"torn at the end of a line: no empty line",
         "torn one\ntorn two\n",
         9,
         {.op = Op::truncate, .pathSuffix = "/log.log"},
         "first\ntorn one\nnext\nafter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        const std::string logPath = scratch / "log.log";
        FaultFileSystem fs;
        RotatingLogFile file(settings(logPath), &fakeClock, fs);
        ASSERT_TRUE(file.write("first\n"));
        fs.fail({.op = Op::write, .pathSuffix = "/log.log", .times = 1, .partial = c.partial});
        fs.fail({.op = Op::write, .pathSuffix = "/log.log", .errnum = ENOSPC});
        fs.fail(c.cutFault);
        auto failed = file.write(c.record);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text, "write " + logPath + ": no space left on device");
        ASSERT_TRUE(file.write("next\n"));
        ASSERT_TRUE(file.write("after\n"));
        EXPECT_EQ(readFile(logPath), c.expected);
    }
}

// A line break written ahead of a record, and the torn part before it, count
// in the running size like every other byte.
TEST_F(RotatingLogFileTest, ATornRecordLeftInPlaceCountsTowardsTheLimit) {
    FaultFileSystem fs;
    RotatingLogFile file(settings(path), &fakeClock, fs);
    fs.fail({.op = Op::write, .pathSuffix = "/log.log", .times = 1, .partial = 10});
    fs.fail({.op = Op::write, .pathSuffix = "/log.log", .errnum = ENOSPC});
    fs.fail({.op = Op::truncate, .pathSuffix = "/log.log"});
    ASSERT_FALSE(file.write(bytes(100, 'p')));
    // 10 torn bytes and the line break: this record reaches the limit
    // exactly, and the next byte rotates.
    const std::string rest = bytes(limit - 11, 'q');
    ASSERT_TRUE(file.write(rest));
    ASSERT_TRUE(file.write("x"));
    file.waitForBackupPassForTesting();
    EXPECT_TRUE(readFile(backupPath()) == std::string(10, 'p') + "\n" + rest);
    EXPECT_EQ(readFile(path), "x");
}

// Nothing at the log file's name is followed or opened unless it is a
// regular file: a link (to a file outside the directory, to one that would
// make it rotate, or to nothing), a directory or a FIFO is moved aside whole
// under a backup name, the records go to a new file, nothing outside is
// touched, and the backup that holds records survives the pass.
TEST_F(RotatingLogFileTest, NothingButARegularFileAtTheLogsNameIsUsed) {
    struct Case {
        const char* what;
        char type;  // 'l' link to `target`, 'd' directory, 'p' FIFO
        const char* target;
    };
    const Case cases[] = {
        {"a link to a small file outside", 'l', "outside/small"},
        {"a link to a full file outside", 'l', "outside/full"},
        {"a dangling link", 'l', "outside/missing"},
        {"a directory", 'd', ""},
        {"a FIFO", 'p', ""},
    };
    const std::string previousName = "log-2024-03-01T00-00-00.000.log.gz";
    const std::string movedName = "log-" + rotationStamp + ".log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir scratch;
        ASSERT_EQ(::mkdir((scratch / "logs").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((scratch / "outside").c_str(), 0755), 0);
        const std::string small = "outside\n";
        const std::string full = bytes(limit - 10, 'o');
        ASSERT_TRUE(writeFile(scratch / "outside/small", small, 0600));
        ASSERT_TRUE(writeFile(scratch / "outside/full", full, 0600));
        const std::string logPath = scratch / "logs/log.log";
        const std::string moved = scratch / ("logs/" + movedName);
        ASSERT_TRUE(writeFile(scratch / ("logs/" + previousName), "previous backup"));
        if (c.type == 'l') {
            ASSERT_EQ(::symlink((scratch / c.target).c_str(), logPath.c_str()), 0);
        } else if (c.type == 'd') {
            ASSERT_EQ(::mkdir(logPath.c_str(), 0700), 0);
            ASSERT_TRUE(writeFile(logPath + "/inside", "kept"));
        } else {
            ASSERT_EQ(::mkfifo(logPath.c_str(), 0600), 0);
        }

        RotatingLogFile file(settings(logPath, true), &fakeClock);
        ASSERT_TRUE(file.write("first\n"));
        ASSERT_TRUE(file.write(bytes(100)));
        file.waitForBackupPassForTesting();

        EXPECT_TRUE(readFile(logPath) == "first\n" + bytes(100));
        struct stat st {};
        ASSERT_EQ(::lstat(logPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640U);
        EXPECT_EQ(listNames(scratch / "logs"),
                  (std::vector<std::string>{previousName, movedName, "log.log"}));
        EXPECT_EQ(readFile(scratch / ("logs/" + previousName)), "previous backup");
        ASSERT_EQ(::lstat(moved.c_str(), &st), 0);
        if (c.type == 'l') {
            ASSERT_TRUE(S_ISLNK(st.st_mode));
            char target[4096] = {};
            ASSERT_GT(::readlink(moved.c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(std::string(target), scratch / c.target);
        } else if (c.type == 'd') {
            ASSERT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(readFile(moved + "/inside"), "kept");
        } else {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        EXPECT_EQ(readFile(scratch / "outside/small"), small);
        EXPECT_TRUE(readFile(scratch / "outside/full") == full);
        EXPECT_EQ(statOf(scratch / "outside/small").st_mode & 07777, 0600U);
        EXPECT_EQ(listNames(scratch / "outside"), (std::vector<std::string>{"full", "small"}));
    }
}

TEST_F(RotatingLogFileTest, AFileWhereADirectoryShouldBe) {
    // Before the first opening: the status query already fails.
    ASSERT_TRUE(writeFile(dir / "file", "not a directory"));
    const std::string underFile = dir / "file/sub/log.log";
    RotatingLogFile blocked(settings(underFile), &fakeClock);
    auto failed = blocked.write("record\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "error getting log file info: stat " + underFile + ": not a directory");

    // During the run: the directory is moved away and a file takes its place.
    const std::string logs = dir / "logs";
    const std::string logPath = logs + "/log.log";
    RotatingLogFile file(settings(logPath), &fakeClock);
    ASSERT_TRUE(file.write("first\n"));
    ASSERT_EQ(::rename(logs.c_str(), (dir / "moved").c_str()), 0);
    ASSERT_TRUE(writeFile(logs, "in the way"));
    failed = file.write(bytes(limit));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "can't make directories for new logfile: mkdir " + logs + ": not a directory");
    failed = file.write("again\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "error getting log file info: stat " + logPath + ": not a directory");
    ASSERT_EQ(::unlink(logs.c_str()), 0);
    ASSERT_TRUE(file.write("back\n"));
    file.waitForBackupPassForTesting();
    EXPECT_EQ(readFile(logPath), "back\n");
    EXPECT_EQ(readFile(dir / "moved/log.log"), "first\n");
}

// The real errors of a read-only file system. Root ignores permission bits,
// so a child process mounts the test directory read-only in a mount
// namespace of its own and reports each write's error text on a pipe.
TEST_F(RotatingLogFileTest, AReadOnlyFileSystem) {
    const std::string ro = dir / "ro";
    for (const char* sub : {"", "/full", "/small", "/empty"}) {
        ASSERT_EQ(::mkdir((ro + sub).c_str(), 0755), 0);
    }
    ASSERT_TRUE(writeFile(ro + "/full/log.log", bytes(limit, 'f')));
    ASSERT_TRUE(writeFile(ro + "/small/log.log", "small\n"));
    const std::vector<std::string> paths = {ro + "/new/log.log", ro + "/full/log.log",
                                            ro + "/small/log.log", ro + "/empty/log.log"};
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string report;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            report = "skip: no private read-only mount: " + platform::errorDescription(errno);
        } else {
            for (const auto& p : paths) {
                RotatingLogFile file(settings(p), &fakeClock);
                auto result = file.write("record\n");
                report += result ? "ok" : result.error().text;
                report += '\n';
                file.waitForBackupPassForTesting();
            }
        }
        [[maybe_unused]] auto n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (report.starts_with("skip")) {
        GTEST_SKIP() << report;
    }
    const std::string rofs = ": read-only file system";
    EXPECT_EQ(report, "can't make directories for new logfile: mkdir " + ro + "/new" + rofs + "\n" +
                          "can't rename log file: rename " + paths[1] + " " + ro + "/full/log-" +
                          rotationStamp + ".log" + rofs + "\n" + "open " + paths[2] + rofs + "\n" +
                          "can't open new logfile: open " + paths[3] + rofs + "\n");
    // Nothing changed outside the namespace either.
    EXPECT_EQ(listNames(ro), (std::vector<std::string>{"empty", "full", "small"}));
    EXPECT_EQ(listNames(ro + "/full"), std::vector<std::string>{"log.log"});
    EXPECT_EQ(readFile(ro + "/small/log.log"), "small\n");
}

// The real file system, with each of the first `rounds` compressions held at
// its first read of the backup until the writer has renamed the log file once
// more: those rotations run while a pass is half-way through compressing.
class HeldCompressions final : public platform::FileSystemWrapper {
public:
    explicit HeldCompressions(int rounds)
        : FileSystemWrapper(platform::posixFileSystem()), rounds_(rounds) {}

    // The writer's side: lets a held compression go on once a rotation has
    // happened since it was held. Returns whether it let one go.
    bool releaseAfterRotation() {
        const int held = held_.load();
        if (held > released_.load() && renames_.load() > renamesAtHold_.load()) {
            released_.store(held);
            released_.notify_all();
            return true;
        }
        return false;
    }
    void releaseAll() {
        rounds_.store(0);
        released_.store(1 << 30);
        released_.notify_all();
    }
    int renames() const { return renames_.load(); }
    // The writer's side: returns once `count` compressions have been held.
    void waitUntilHeld(int count) {
        for (int seen = held_.load(); seen < count; seen = held_.load()) {
            held_.wait(seen);
        }
    }

    platform::SysResult<platform::UniqueFd> open(const std::string& path, int flags,
                                                 mode_t mode) override {
        auto fd = FileSystemWrapper::open(path, flags, mode);
        const bool readOnly = (flags & (O_ACCMODE | O_DIRECTORY)) == O_RDONLY;
        if (fd && readOnly && !path.ends_with("/log.log")) {
            source_.store(fd->get());
        }
        return fd;
    }
    platform::SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        if (fd == source_.exchange(-1) && held_.load() < rounds_.load()) {
            renamesAtHold_.store(renames_.load());
            const int number = held_.fetch_add(1) + 1;
            held_.notify_all();
            for (int seen = released_.load(); seen < number; seen = released_.load()) {
                released_.wait(seen);
            }
        }
        return FileSystemWrapper::read(fd, buffer, size);
    }
    platform::SysResult<> rename(const std::string& from, const std::string& to) override {
        auto renamed = FileSystemWrapper::rename(from, to);
        renames_.fetch_add(1);
        return renamed;
    }

private:
    std::atomic<int> rounds_;
    std::atomic<int> source_{-1};  // the backup a compression has just opened
    std::atomic<int> held_{0};
    std::atomic<int> released_{0};
    std::atomic<int> renames_{0};
    std::atomic<int> renamesAtHold_{0};
};

// Records rotate the file while backup passes delete and compress on the
// worker thread; under ThreadSanitizer this is where the two threads meet.
// Every record ends up whole, in order, in the log file or the one backup.
TEST_F(RotatingLogFileTest, RotationsWhileBackupPassesRun) {
    constexpr std::size_t recordSize = 64 * 1024;  // 16 fill the file exactly
    constexpr int perFile = limit / recordSize;
    constexpr int heldRounds = 4;
    constexpr int records = 12 * perFile + 5;
    const auto record = [](int i) {
        std::string r = logLikeText(recordSize - 20, static_cast<unsigned>(i) + 1);
        r.insert(0, "record " + std::to_string(100000 + i) + " ...\n");
        r.resize(recordSize - 1);
        return r + '\n';
    };

    HeldCompressions fs(heldRounds);
    RotatingLogFile file(settings(path, true), &fakeClock, fs);
    int heldRotations = 0;
    for (int i = 0; i < records; ++i) {
        setFakeClock(rotationTime + seconds{i});
        ASSERT_TRUE(file.write(record(i))) << i;
        if (fs.releaseAfterRotation()) {
            ++heldRotations;
        }
        // Each rotation's pass compresses the backup it made: wait until it
        // holds, then write on until the next rotation lets it go.
        if (heldRotations < heldRounds && fs.renames() > 0) {
            fs.waitUntilHeld(heldRotations + 1);
        }
    }
    fs.releaseAll();
    file.waitForBackupPassForTesting();

    // Rotations did happen while compressions were held half-way.
    EXPECT_EQ(heldRotations, heldRounds);
    EXPECT_EQ(fs.renames(), records / perFile);
    const auto names = listNames(dir.path());
    ASSERT_EQ(names.size(), 2U);
    EXPECT_TRUE(names[0].ends_with(".log.gz")) << names[0];
    EXPECT_EQ(names[1], "log.log");
    std::string expectedBackup;
    const int firstInBackup = (records / perFile - 1) * perFile;
    for (int i = firstInBackup; i < firstInBackup + perFile; ++i) {
        expectedBackup += record(i);
    }
    std::string expectedLog;
    for (int i = firstInBackup + perFile; i < records; ++i) {
        expectedLog += record(i);
    }
    const auto backup = gunzip(readFile(dir / names[0]).value_or(""));
    ASSERT_TRUE(backup);
    EXPECT_TRUE(*backup == expectedBackup);
    EXPECT_TRUE(readFile(path) == expectedLog);
}

TEST(SetupLogger, InstallsTheLayoutAndTheLogFileWithoutTouchingTheDisk) {
    const bool existedBefore = exists("/var/log/brenmoor");
    logging::LevelLogger logger;
    logging::SetupLogger(logger);
    EXPECT_NE(dynamic_cast<logging::TextFormatter*>(logger.recordFormatter.get()), nullptr);
    EXPECT_NE(dynamic_cast<RotatingLogFile*>(logger.output.get()), nullptr);
    EXPECT_EQ(exists("/var/log/brenmoor"), existedBefore);
}

}  // namespace
