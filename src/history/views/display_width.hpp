#pragma once
// The columns of a terminal that text written by appendDisplayText
// (display_text.hpp) takes: well-formed UTF-8 with every control escaped. One
// column a character, two for the wide characters of East Asian scripts and
// for emoji, none for combining marks and zero-width characters; a byte
// that is not part of well-formed UTF-8 (not written by the escaping) counts
// as one.

#include <cstddef>
#include <string>
#include <string_view>

namespace history {

std::size_t displayWidth(std::string_view shown);

// `shown` when it takes at most `width` columns; otherwise "…", then as many
// whole characters of its end as fit in `width - 1` columns: where names
// differ, it is mostly at their end ("…dock-cam-0001", "…dock-cam-0002").
std::string keepEnd(std::string_view shown, std::size_t width);

}  // namespace history
