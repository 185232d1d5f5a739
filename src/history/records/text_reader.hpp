#pragma once
// A cursor over text for the small hand-written parsers of times: each call
// takes what it names from the front and moves past it, or takes nothing and
// says so. Digits are ASCII only, whatever the locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace history {

class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    // Exactly `width` decimal digits.
    std::optional<int> digits(std::size_t width) {
        if (text_.size() - pos_ < width) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[pos_ + i];
            if (!isDigit(c)) {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += width;
        return value;
    }
    // One or more digits, fewer than ten (below a billion).
    std::optional<std::int64_t> number() {
        std::int64_t value = 0;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            if (pos_ - start >= 9) {
                return std::nullopt;
            }
            value = value * 10 + (text_[pos_++] - '0');
        }
        if (pos_ == start) {
            return std::nullopt;
        }
        return value;
    }
    // Lower-case ASCII letters, as many as there are.
    std::string_view letters() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= 'a' && text_[pos_] <= 'z') {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }
    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void spaces() {
        while (literal(' ')) {
        }
    }
    std::optional<char> next() {
        if (pos_ < text_.size()) {
            return text_[pos_++];
        }
        return std::nullopt;
    }
    [[nodiscard]] bool done() const { return pos_ == text_.size(); }
    [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace history
