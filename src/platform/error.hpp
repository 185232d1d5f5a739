#pragma once
// Failures travel as values: an Error carries the text that ends up in front
// of a person, and Result<T> holds either the value or that Error
// (Result<T, E> another error type, such as an errno). A function succeeds by
// returning its value (or {}) and fails in one way, whatever the error type:
//
//     return platform::unexpected(systemError("open", path, errno));
//
// A failure that is passed on unchanged goes as it is, without unwrapping and
// wrapping it again:
//
//     if (!opened) {
//         return opened.failure();
//     }
//
// Result is ours rather than std::expected so that every compiler and tool we
// use on the tree (clang-based analysers and fuzzers included) can read it.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string text;
};

// The failure side of a Result: converts to a failed Result of any value type
// with the same error type.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

template <class T = void, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(Unexpected<E> failure)                                          // NOLINT: implicit
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    [[nodiscard]] bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    [[nodiscard]] const E& error() const { return std::get<1>(state_); }
    // The error again as a failure, to pass on as the caller's own result.
    [[nodiscard]] Unexpected<E> failure() const { return {error()}; }
    template <class U>
    [[nodiscard]] T value_or(U&& fallback) const {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(Unexpected<E> failure) : error_(std::move(failure.error)) {}  // NOLINT: implicit

    [[nodiscard]] bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] const E& error() const { return *error_; }
    [[nodiscard]] Unexpected<E> failure() const { return {error()}; }

private:
    std::optional<E> error_;
};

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
