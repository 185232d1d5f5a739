#pragma once
// Runs one program as a child process and returns its complete standard
// output. The program is found through PATH anew on every run; the child gets
// argument zero = the given name, the inherited environment and working
// directory, /dev/null as standard input, two pipes as standard output and
// standard error (both drained while it runs; standard error is dropped), no
// other descriptor of this process, default signal dispositions, an empty
// signal mask and a process group of its own. The run succeeds only when the
// child exits with status 0 and its output was read cleanly. A run that lasts
// past its time limit, or whose pipes can no longer be watched, has its whole
// process group killed and fails. The child is always reaped; nothing of a run
// outlives it. The error says what ended the run: "exit status 1", "ended by
// signal 9", "killed after 120000 ms without ending", or the system call that
// failed with the program's path.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

inline constexpr std::chrono::milliseconds defaultRunTimeLimit{std::chrono::seconds{120}};

// `args` are the arguments after argument zero. A `program` with a slash in
// it is run as it stands; any other name is looked up in PATH.
Result<std::string> runProcess(std::string_view program, std::span<const std::string> args,
                               std::chrono::milliseconds timeLimit = defaultRunTimeLimit);

// The PATH rules on their own: entries in order, split at ":", an empty
// entry meaning the working directory; the first "<entry>/<name>" that
// exists (symbolic links followed), is not a directory and has an execute
// bit. Fails when `path` is empty or no candidate passes.
Result<std::string> findInPath(std::string_view name, std::string_view path);

}  // namespace platform
