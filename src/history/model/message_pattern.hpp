#pragma once
// A pattern that messages are matched against, as --grep takes it: a POSIX
// extended regular expression (regex(7)), found anywhere in the text unless
// anchored. By default a pattern without an upper-case letter ignores case
// and one with an upper-case letter does not ("undervoltage" finds
// "Undervoltage", "EXT4" only "EXT4"); `caseSensitive` decides instead when
// given. Letters outside ASCII always match as written. The text may hold any
// bytes, NUL included: it is matched as bytes, never copied.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace history {

class MessagePattern {
public:
    // Fails, saying why, on a pattern that is not a valid expression.
    static platform::Result<MessagePattern> compile(std::string_view pattern,
                                                    std::optional<bool> caseSensitive = {});

    [[nodiscard]] bool matches(std::string_view text) const;
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] bool ignoresCase() const { return ignoresCase_; }

private:
    struct Compiled;
    MessagePattern(std::shared_ptr<const Compiled> compiled, std::string text, bool ignoresCase);

    // Shared, so that a pattern is cheap to copy; regexec(3) only reads it,
    // so threads may match with it at once.
    std::shared_ptr<const Compiled> compiled_;
    std::string text_;
    bool ignoresCase_ = false;
};

}  // namespace history
