#pragma once
// A pattern that kernel messages are picked by (-g/--grep): a POSIX extended
// regular expression, matched anywhere in the message, ignoring case when
// the pattern holds no upper-case letter (so "usb" finds "USB" too, while
// "USB" finds only "USB"), or as --case-sensitive says. The bytes of a
// message are matched as they are: a message need not be valid text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace history {

class MessagePattern {
public:
    // Fails, with the regular expression library's reason, on a pattern
    // that is not a regular expression. `caseSensitive`, when given,
    // decides instead of the pattern's letters.
    static platform::Result<MessagePattern> compile(std::string pattern,
                                                    std::optional<bool> caseSensitive = {});

    [[nodiscard]] bool matches(std::string_view message) const;
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    struct Compiled;
    MessagePattern(std::string text, std::shared_ptr<const Compiled> compiled);

    std::string text_;
    // Shared: matching does not change a compiled pattern, so copies (of the
    // options, read by every reader thread) may use one.
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace history
