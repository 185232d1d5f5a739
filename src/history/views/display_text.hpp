#pragma once
// Bytes from outside (device names, paths, the log's content) as the tool
// writes them, on standard output and standard error alike: one scan decides
// what could mislead a reader or upset a terminal, and each form writes that
// its own way. Two different inputs never come out the same, in either form.
//
// Escaped: the backslash itself (in text), control bytes (but TAB in text),
// DEL, every byte that is not part of well-formed UTF-8, the C1 controls
// U+0080 to U+009F, and the characters that show nothing or move what is
// shown: the format characters (zero-width spaces and joiners, the soft
// hyphen, the byte order mark, the bidirectional controls that reorder a
// line, tags) and the line and paragraph separators.
//   text: a backslash as \\, a byte as \xHH (a C1 control as its two bytes),
//         a character as \uHHHH (\UHHHHHHHH past U+FFFF), lower-case hex
//   JSON: a string of valid UTF-8 with the string's own escapes, every
//         control and escaped character as \uHHHH (a pair of them past
//         U+FFFF), which reads back as the exact input; input that is not
//         well-formed UTF-8 cannot be one, and is an array of its byte values
//         instead, as journalctl writes such fields ([100,101,118,255]).

#include <string>
#include <string_view>

namespace history {

void appendDisplayText(std::string_view bytes, std::string& out);

// `bytes` as a JSON value: a string, quotes included, or the array of its
// bytes where they are not well-formed UTF-8.
void appendJsonValue(std::string_view bytes, std::string& out);

// Whether the whole of `bytes` is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view bytes);

}  // namespace history
