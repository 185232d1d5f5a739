#pragma once
// What a kernel line says, without when: dmesg starts each line with the
// seconds since boot in brackets, "[   12.345678] ", so the same warning
// logged twice reads as two different lines. The message is the line with
// that stamp (and the one space after it) taken off; a line that does not
// start with one, such as a continuation line, is its own message.

#include <string_view>

namespace history {

// A view into `line`.
std::string_view kernelMessage(std::string_view line);

}  // namespace history
