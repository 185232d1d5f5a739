#pragma once
// Bytes from outside (device names, paths, the log's content) as the tool
// writes them, on standard output and standard error alike: one scan decides
// what could mislead a reader or upset a terminal, and each form writes that
// its own way.
//
// Escaped: control bytes (but TAB in text), DEL, every byte that is not part
// of well-formed UTF-8, the C1 controls U+0080 to U+009F, and the
// bidirectional controls, which reorder what a line shows: U+061C, U+200E,
// U+200F, U+202A to U+202E and U+2066 to U+2069.
//   text: a byte as \xHH (a C1 control as its two bytes), a bidirectional
//         control as \uHHHH, lower-case hex
//   JSON: the string's own escapes; a control or bidirectional control as
//         \uHHHH, a byte outside UTF-8 as \ufffd. The result is valid JSON
//         and valid UTF-8.
// A backslash of the input is left as it is in text (so "\x1b" read from a
// log that already escaped it shows the same), and escaped in JSON.

#include <string>
#include <string_view>

namespace history {

enum class Escaping { text, json };

void appendEscaped(std::string_view bytes, std::string& out, Escaping form);

// The text form.
inline void appendDisplayText(std::string_view bytes, std::string& out) {
    appendEscaped(bytes, out, Escaping::text);
}

}  // namespace history
