#pragma once
// Bytes from outside (device names, the log's content, paths) as they are
// shown to a person: safe to print on any terminal. Control bytes, bytes
// outside well-formed UTF-8 and the C1 controls come out as \xHH.

#include <string>
#include <string_view>

namespace history {

void appendDisplayText(std::string_view bytes, std::string& out);

}  // namespace history
