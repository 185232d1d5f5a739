#pragma once
// A last reserve of memory, for a program that must end in good order when
// memory runs out (a limit on its address space, a crowded machine) rather
// than abort: the first allocation that fails gives the reserve back and is
// tried again, and from then on memoryRanShort() says so, for the program
// to stop taking on work. Should memory run out once more, the program ends
// at once with `lastWords` on standard error and exit status 1.

#include <cstddef>
#include <string_view>

namespace platform {

// Once, at the start: `lastWords` must stay valid for the whole process.
void holdMemoryReserve(std::size_t bytes, std::string_view lastWords);

bool memoryRanShort();

}  // namespace platform
