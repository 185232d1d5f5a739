/*
 * Runs real child processes through runProcess and checks their results, the surroundings they
 * start in, how bash is found and what is left once a run ends. Most tests go through bashRun,
 * which has "bash" looked up in PATH, so a test can plant its own bash script and see which one
 * was picked. Scripts report on themselves through /proc, which ties these tests to Linux. Several
 * tests change state of the whole process, such as PATH, the working directory, signals or
 * descriptors, and put it back; they cannot share a process with tests running in parallel.
 */
#include "platform/process_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "env_guard.hpp"
#include "scratch_dir.hpp"

using namespace std::string_literals;
using platform::runProcess;
using testing_support::EnvGuard;
using testing_support::ScratchDir;

namespace {

namespace fs = std::filesystem;

// The default limit only turns a hang into a failure; the tests of the bound pass a short one.
platform::Result<std::string> bashRun(const std::string& script,
                                      std::chrono::milliseconds limit = std::chrono::seconds{60}) {
    const std::vector<std::string> args{"-c", script};
    return runProcess("bash", args, limit);
}

// Writes `content` to `name` under `dir`, making its parents, with `mode`.
fs::path put(const ScratchDir& dir, const std::string& name, const std::string& content,
             fs::perms mode) {
    const fs::path file = dir / name;
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement. The content is then on file before
    // the mode changes, and no writer is left open, which would make the kernel refuse to execute
    // the script.
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, mode);
    return file;
}

// Declare it after the ScratchDir it enters: locals are destroyed in reverse order, so the process
// leaves the directory before that object goes.
class CwdGuard {
public:
    explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~CwdGuard() { fs::current_path(old_); }

private:
    fs::path old_;
};

// The count includes the descriptor that the iteration itself opens. That is the same in every
// call, so two counts can still be compared.
std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// With WNOHANG, waitpid returns 0 for a child still running and a pid for one that has ended; only
// -1 with ECHILD means there is none. A child that has ended is reaped by this very check, so a
// second call may answer differently.
bool hasUnreapedChild() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
}

// Mode 0755.
const auto exe = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                 fs::perms::others_read | fs::perms::others_exec;
// Mode 0644: readable, but without any execute bit.
const auto noExe =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Output counts only when the run succeeds: "partial output" followed by exit 3 yields just the
// error. Writing to stderr is no failure in itself, and the cat case ends at once because standard
// input is at its end.
TEST(ProcessRunner, SucceedsOnlyForExitStatusZero) {
    struct Case {
        std::string script;
        std::string output;  // on success
        std::string error;   // empty: the run succeeds
    };
    const Case cases[] = {
        {"printf 'tree\\n'", "tree\n", ""},
        {"exit 0", "", ""},
        {"exit 1", "", "exit status 1"},
        {"exit 2", "", "exit status 2"},
        {"exit 255", "", "exit status 255"},
        {"printf 'partial output'; exit 3", "", "exit status 3"},  // output then failure
        {"printf 'noise' >&2", "", ""},                            // only stderr, status 0
        {"printf 'noise' >&2; exit 1", "", "exit status 1"},
        {"kill -KILL $$", "", "ended by signal 9"},
        {"printf 'out'; kill -TERM $$", "", "ended by signal 15"},
        {"cat; if read -r line; then echo data; else echo eof; fi", "eof\n", ""},  // stdin
        {"definitely-not-a-command-here", "", "exit status 127"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = bashRun(c.script);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(*result, c.output);
        } else {
            ASSERT_FALSE(result) << *result;
            EXPECT_EQ(result.error().text, c.error);
        }
    }
}

TEST(ProcessRunner, KeepsOutputBytesWhole) {
    // The raw string leaves the escapes to the shell's printf, while the expected literal has them
    // resolved by C++. The s suffix keeps the bytes after the NUL, and \xff or \xc3 before a
    // bracket is not valid UTF-8, so a text conversion would show.
    const auto result = bashRun(R"(printf 'a\0b\xff\xfe\xc3(\n\n  c\r')");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, "a\0b\xff\xfe\xc3(\n\n  c\r"s);
}

TEST(ProcessRunner, DrainsMegabytesOnBothPipesAtOnce) {
    // Each stream alone overfills a pipe many times over; a runner that read
    // one stream to its end before the other would deadlock until the bound.
    ScratchDir dir;
    std::string big;
    // Numbered lines make a lost, repeated or swapped block change the content, not just the
    // length.
    for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) {
        big += "line " + std::to_string(i) + " \x01\x80\n";
    }
    put(dir, "big", big, noExe);
    const std::string file = dir / "big";
    // Stderr first, stdout first, then both at once. In the last script, wait keeps bash alive
    // until the background cat has finished.
    for (const std::string& script : {"cat '" + file + "' >&2; cat '" + file + "'",
                                      "cat '" + file + "'; cat '" + file + "' >&2",
                                      "cat '" + file + "' >&2 & cat '" + file + "'; wait"}) {
        SCOPED_TRACE(script);
        const auto result = bashRun(script);
        ASSERT_TRUE(result) << result.error().text;
        // A plain comparison, so that a mismatch prints a size and not megabytes of text.
        EXPECT_TRUE(*result == big) << "got " << result->size() << " bytes";
    }
}

// The child's descriptors and what they refer to, leaving out the one ls
// opens to read the listing itself.
std::map<int, std::string> childDescriptors() {
    // With exec, ls takes the place of bash, so /proc/self lists the descriptors the runner gave
    // its child.
    const auto result = bashRun("exec ls -l /proc/self/fd");
    EXPECT_TRUE(result) << result.error().text;
    std::map<int, std::string> fds;
    if (!result) {
        return fds;
    }
    std::istringstream lines(*result);
    std::string line;
    while (std::getline(lines, line)) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;  // "total 0"
        }
        const std::string target = line.substr(arrow + 4);
        // The descriptor ls has open on the listing points to its own /proc/<pid>/fd.
        if (target.starts_with("/proc/") && target.ends_with("/fd")) {
            continue;
        }
        // In a line ending "10:00 0 -> /dev/null" the search runs back from the digit before the
        // arrow to the space ahead of it, which leaves "0" as the number.
        const auto number = line.rfind(' ', arrow - 1) + 1;
        fds[std::stoi(line.substr(number, arrow - number))] = target;
    }
    return fds;
}

TEST(ProcessRunner, ChildSeesOnlyDevNullAndTwoPipes) {
    // Descriptors this process holds without close-on-exec must not reach
    // the child either, whatever their number.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // dup2 leaves close-on-exec off on the copy. The number 200 lies far above the few in use, so
    // closing just the low descriptors would not be enough.
    const int high = ::dup2(leaky, 200);
    ASSERT_EQ(high, 200);
    ASSERT_EQ(::fcntl(leaky, F_GETFD) & FD_CLOEXEC, 0);

    const auto fds = childDescriptors();
    ::close(leaky);
    ::close(high);

    // Exactly three entries also means that neither the low copy nor number 200 got through.
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds.at(0), "/dev/null");
    EXPECT_TRUE(fds.at(1).starts_with("pipe:")) << fds.at(1);
    EXPECT_TRUE(fds.at(2).starts_with("pipe:")) << fds.at(2);
    EXPECT_NE(fds.at(1), fds.at(2));
}

TEST(ProcessRunner, StandardInputIsDevNullOpenedForReading) {
    // The redirection hides bash's complaint about the failed write. grep inherits descriptor 0
    // from bash, so its own fdinfo entry describes the same open file.
    const auto result = bashRun(
        "exec 2>/dev/null; if printf x >&0; then echo writable; fi; "
        "grep '^flags' /proc/self/fdinfo/0");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->find("writable"), std::string::npos);
    // O_ACCMODE bits of the flags (octal) are 0: read-only.
    const auto flags = std::stoul(result->substr(result->find(':') + 1), nullptr, 8);
    EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_RDONLY));
}

TEST(ProcessRunner, ChildStartsWithDefaultSignalsAndEmptyMaskInItsOwnGroup) {
    struct sigaction ignore {};
    struct sigaction oldPipe {};
    // An ignored signal stays ignored across exec, and a blocked one stays blocked. Without a
    // reset in the runner both would show in the child's status.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t block;
    sigset_t oldMask;
    ::sigemptyset(&block);
    ::sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    // Field 5 of the stat line is the process group; the comparison with bash's own pid prints 1
    // if bash leads its group. The test's signal state is restored before the first ASSERT, which
    // could leave the function early.
    const auto result = bashRun(
        "grep -E '^(SigBlk|SigIgn)' /proc/self/status; "
        "echo pgid $(($(cut -d' ' -f5 /proc/$$/stat) == $$))");
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);

    ASSERT_TRUE(result) << result.error().text;
    const auto mask = [&](const std::string& field) {
        const auto at = result->find(field + ":\t");
        // A missing field reads as all ones, so the checks for zero fail instead of passing by
        // accident.
        return at == std::string::npos
                   ? ~0ull
                   : std::stoull(result->substr(at + field.size() + 2), nullptr, 16);
    };
    // The C library keeps the two real-time signals below SIGRTMIN for
    // itself and sets them up in every new process as it sees fit.
    const unsigned long long reserved = 3ull << 31;  // signals 32 and 33
    EXPECT_EQ(mask("SigBlk") & ~reserved, 0u) << *result;
    EXPECT_EQ(mask("SigIgn") & ~reserved, 0u) << *result;
    EXPECT_NE(result->find("pgid 1\n"), std::string::npos) << *result;
}

TEST(ProcessRunner, ChildInheritsEnvironmentAndWorkingDirectory) {
    ScratchDir dir;
    const EnvGuard marker("RUNNER_TEST_MARKER", "inherited value");
    const CwdGuard cwd(dir.path());
    const auto result = bashRun("printf '%s|%s|%s' \"$RUNNER_TEST_MARKER\" \"$PWD\" \"$0\"");
    ASSERT_TRUE(result) << result.error().text;
    // The path is resolved first because bash reports the directory without symbolic links when
    // the inherited PWD does not match. $0 is the name the program was started under.
    EXPECT_EQ(*result, "inherited value|" + fs::canonical(dir.path()).string() + "|bash");
}

TEST(ProcessRunner, PathRules) {
    ScratchDir dir;
    const fs::path root = dir.path();
    // A fake bash that says which one it is and what it was given.
    const auto fake = [&](const std::string& where) {
        // Each fake prints its own directory and its arguments, so "good -c x" tells both which
        // file ran and that the arguments arrived. It starts through the absolute /bin/sh and so
        // does not depend on the PATH under test.
        return put(dir, where + "/bash", "#!/bin/sh\nprintf '" + where + " %s' \"$*\"\n", exe);
    };
    // A directory normally has execute bits too, so a lookup that checked the mode alone would
    // stop here.
    fs::create_directories(root / "dirnamed" / "bash");
    put(dir, "noexec/bash", "#!/bin/sh\nprintf noexec\n", noExe);
    fake("good");
    fake("other");
    fake("cwd");
    fs::create_directories(root / "links");
    fs::create_symlink(root / "missing", root / "links" / "bash");  // dangling
    fs::create_directories(root / "goodlink");
    fs::create_symlink(root / "good" / "bash", root / "goodlink" / "bash");
    put(dir, "broken/bash",
        "\x7f"
        "ELF but not really",
        exe);  // found, cannot start
    fs::create_directories(root / "empty");

    const std::string r = root.string();
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> output;  // nullopt: the run fails
    };
    const Case cases[] = {
        {r + "/good", "good -c x"},
        {r + "/dirnamed:" + r + "/noexec:" + r + "/links:" + r + "/good", "good -c x"},
        {r + "/goodlink:" + r + "/other", "good -c x"},
        {r + "/empty::" + r + "/good", "cwd -c x"},  // empty entry: working directory
        {":" + r + "/good", "cwd -c x"},
        {r + "/empty:", "cwd -c x"},
        {r + "/empty:" + r + "/dirnamed", std::nullopt},  // no candidate passes
        {r + "/broken:" + r + "/good", std::nullopt},     // start fails, no later entry
        {"", std::nullopt},                               // empty PATH: no fallback
        {std::nullopt, std::nullopt},                     // PATH unset: no fallback
    };
    // This directory holds the fake that answers "cwd", which makes an empty PATH entry visible in
    // the output.
    const CwdGuard cwd(root / "cwd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("<unset>"));
        // Lasts for one round, so each case starts from the original PATH.
        const EnvGuard path("PATH", c.path);
        const auto result = bashRun("x");
        // Once both sides agree, a successful result implies an expected output, and reading it
        // below is valid.
        ASSERT_EQ(result.has_value(), c.output.has_value())
            << (result ? *result : result.error().text);
        if (result) {
            EXPECT_EQ(*result, *c.output);
        }
    }
}

TEST(ProcessRunner, AnyExecuteBitMakesACandidate) {
    // Only the others' execute bit: the lookup takes it. Root may run it;
    // anyone else is refused at the start, and no later entry is tried.
    ScratchDir dir;
    put(dir, "otheronly/bash", "#!/bin/sh\nprintf otheronly\n",
        fs::perms::owner_read | fs::perms::others_exec);
    put(dir, "good/bash", "#!/bin/sh\nprintf good\n", exe);
    const EnvGuard path("PATH", (dir / "otheronly") + ":" + (dir / "good"));
    const auto result = bashRun("x");
    // The file has mode 0401. The kernel lets root execute a file with any execute bit set, while
    // an ordinary owner is judged by the owner bits alone and is refused.
    if (::geteuid() == 0) {
        EXPECT_EQ(result.value_or("failed"), "otheronly");
    } else {
        EXPECT_FALSE(result);
    }
}

TEST(ProcessRunner, StartsNoChildWhenNothingIsFound) {
    ScratchDir dir;
    const fs::path marker = dir / "started";
    // The script creates the marker as soon as it runs, so the file's absence shows that no child
    // got that far.
    put(dir, "bash", "#!/bin/sh\n: > '" + marker.string() + "'\n", exe);
    const CwdGuard cwd(dir.path());
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        const EnvGuard guard("PATH", path);
        EXPECT_FALSE(bashRun("x"));
        EXPECT_FALSE(fs::exists(marker));
    }
    // ":" is two empty entries, both meaning the working directory. This run proves that the
    // marker does appear when the script starts, so the checks above mean something.
    const EnvGuard guard("PATH", ":");
    EXPECT_TRUE(bashRun("x"));
    EXPECT_TRUE(fs::exists(marker));
}

TEST(ProcessRunner, LooksUpPathAnewOnEveryRun) {
    ScratchDir dir;
    put(dir, "a/bash", "#!/bin/sh\nprintf a\n", exe);
    put(dir, "b/bash", "#!/bin/sh\nprintf b\n", exe);
    {
        const EnvGuard path("PATH", dir / "a");
        EXPECT_EQ(bashRun("x").value_or("failed"), "a");
    }
    {
        const EnvGuard path("PATH", dir / "b");
        EXPECT_EQ(bashRun("x").value_or("failed"), "b");
    }
    // The next run must fail: the fake that worked a moment ago is gone, and an earlier find in a/
    // may not stand in for it.
    fs::remove(dir / "b/bash");
    const EnvGuard path("PATH", dir / "b");
    EXPECT_FALSE(bashRun("x"));
}

// Waits (at most about ten seconds) until the process is gone or a zombie.
bool endsSoon(pid_t pid) {
    // A thousand rounds of 10 ms each.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string content;
        // The stat file cannot be read once the process is gone.
        if (!std::getline(stat, content)) {
            return true;
        }
        // The command name stands in brackets and may contain spaces or brackets itself, so the
        // search is for the last one. In "42 (sleep) S 1" the state is two characters after it.
        const char state = content[content.rfind(')') + 2];
        // A killed grandchild is not this process's to reap and may stay a zombie until its new
        // parent collects it, so that counts as ended.
        if (state == 'Z' || state == 'X') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
}

// The run is over only when the child has ended and its pipes are closed. In the grandchild case
// bash exits with 0 at once, yet sleep still holds both pipes, so the run hits its bound; the pid
// on file is that of sleep, which shows that the kill reached the whole group.
TEST(ProcessRunner, KillsTheWholeGroupOfARunPastItsBound) {
    ScratchDir dir;
    const std::string pidFile = dir / "pids";
    struct Case {
        std::string name;
        std::string script;
    };
    const Case cases[] = {
        {"child never ends", "echo $$ > '" + pidFile + "'; printf early; exec sleep 1000"},
        {"child ignores TERM", "trap '' TERM; echo $$ > '" + pidFile + "'; while :; do :; done"},
        {"grandchild holds the pipes", "sleep 1000 & echo $! > '" + pidFile + "'; exit 0"},
        {"child closes its pipes and waits",
         "exec >&- 2>&-; echo $$ > '" + pidFile + "'; exec sleep 1000"},
    };
    // The bound has to leave bash time to start and write its pid: on a busy
    // machine (or beside a test binary run under qemu-user) that alone has
    // taken a few hundred milliseconds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the pid of the previous case could be read if this script never wrote its own.
        fs::remove(pidFile);
        const auto result = bashRun(c.script, std::chrono::milliseconds{1500});
        // Text printed before the kill, such as "early", is not handed back as a result.
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().text, "killed after 1500 ms without ending");
        std::ifstream in(pidFile);
        pid_t pid = 0;
        ASSERT_TRUE(in >> pid);
        EXPECT_TRUE(endsSoon(pid));
        // The direct child must already be reaped when runProcess returns, so there is no waiting
        // here.
        EXPECT_FALSE(hasUnreapedChild());
    }
}

TEST(ProcessRunner, LeavesNoDescriptorOrChildBehind) {
    ScratchDir dir;
    const auto before = openDescriptorCount();
    for (int i = 0; i < 200; ++i) {
        // Fifty runs each of success, failure with stderr output, death by signal, and output on
        // both streams.
        const auto script = i % 4 == 0   ? "printf ok"
                            : i % 4 == 1 ? "printf err >&2; exit 1"
                            : i % 4 == 2 ? "kill -KILL $$"
                                         : "printf data; printf more >&2";
        (void)bashRun(script);
    }
    {
        // The scratch directory is empty, so these runs end at the lookup; that path must not leak
        // either.
        const EnvGuard path("PATH", dir.path());
        for (int i = 0; i < 20; ++i) {
            EXPECT_FALSE(bashRun("x"));  // not found
        }
    }
    // An exact match after 220 runs: a single descriptor left open by any of them would show.
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(hasUnreapedChild());
}

}  // namespace
