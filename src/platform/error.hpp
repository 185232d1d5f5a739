#pragma once
// Failures travel as values: an Error carries the text that ends up in front
// of a person, and Result<T> holds either the value or that Error. A function
// fails by returning an Error (or platform::unexpected(e) for another error
// type), and succeeds by returning its value (or {}).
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

// The failure side of a Result, for results whose error is not an Error
// (an errno, say): `return platform::unexpected(errno);`.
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
    // An Error fails a Result<T> without ceremony: `return systemError(...)`.
    template <class Same = E>
    requires std::is_same_v<Same, Error> Result(Error error)
        : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

    [[nodiscard]] bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    [[nodiscard]] const E& error() const { return std::get<1>(state_); }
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
    template <class Same = E>
    requires std::is_same_v<Same, Error> Result(Error error)
        : error_(std::move(error)) {}  // NOLINT: implicit

    [[nodiscard]] bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] const E& error() const { return *error_; }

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
