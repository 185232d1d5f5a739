#pragma once
// What a kernel line says, without when: dmesg starts each line with the
// seconds since boot in brackets, "[   12.345678] ", so the same warning
// logged twice reads as two different lines. The message is the line with
// that stamp (and the one space after it) taken off; a line that does not
// start with one, such as a continuation line, is its own message.
//
// The stamp is "[", any number of padding spaces (none once the seconds
// fill the width dmesg pads them to), the seconds, ".", the fraction, "]",
// with at least one digit on either side of the point. dmesg always writes
// the fraction; a number in brackets without one ("[12345] ...") is some
// other program's, a process or a counter, and taking it off would make
// different lines one message. The same rule tells a kernel list from
// other output (snapshot_kind.hpp).

#include <cstddef>
#include <optional>
#include <string_view>

namespace history {

// Longer than any message the kernel logs: it keeps a record to 1 KiB, and
// dmesg writes a byte it will not print as four ("\x1b"). What is longer
// came from somewhere else (a damaged or made-up log) and is not kept to be
// counted or compared later.
inline constexpr std::size_t longestKernelMessage = 8192;

// The size of the stamp at the start of `line`, up to and including its
// "]"; nothing where the line does not start with one.
std::optional<std::size_t> kernelStampSize(std::string_view line);

// A view into `line`.
std::string_view kernelMessage(std::string_view line);

}  // namespace history
