#pragma once
// Failures travel as values: an Error carries the text that ends up in front
// of a person, and Result<T> is either the value or that Error.

#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct Error {
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

// The system's description of an error number with its first letter in lower
// case, e.g. "no space left on device".
std::string errorDescription(int errnum);

// "<op> <path>: <description>", the form every file-system failure takes.
Error systemError(std::string_view op, std::string_view path, int errnum);

// A fixed message with the system error text after it, e.g.
// "can't open new logfile: open /x: permission denied".
inline Error withPrefix(std::string_view prefix, const Error& cause) {
    std::string text(prefix);
    text += cause.text;
    return Error{std::move(text)};
}

}  // namespace platform
