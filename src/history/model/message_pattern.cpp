#include "history/model/message_pattern.hpp"

#include <regex.h>

#include <algorithm>
#include <array>

namespace history {

struct MessagePattern::Compiled {
    regex_t regex{};
    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() { regfree(&regex); }
};

MessagePattern::MessagePattern(std::shared_ptr<const Compiled> compiled, std::string text,
                               bool ignoresCase)
    : compiled_(std::move(compiled)), text_(std::move(text)), ignoresCase_(ignoresCase) {}

platform::Result<MessagePattern> MessagePattern::compile(std::string_view pattern,
                                                         std::optional<bool> caseSensitive) {
    const std::string text(pattern);
    if (text.find('\0') != std::string::npos) {
        return platform::unexpected(platform::Error{"a pattern cannot hold a NUL byte"});
    }
    const bool ignoresCase =
        caseSensitive ? !*caseSensitive
                      : std::ranges::none_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
    auto compiled = std::make_shared<Compiled>();
    // REG_NOSUB: only whether it matches is asked. The tool never sets a
    // locale, so the expression and the text are bytes.
    const int flags = REG_EXTENDED | REG_NOSUB | (ignoresCase ? REG_ICASE : 0);
    if (const int error = regcomp(&compiled->regex, text.c_str(), flags); error != 0) {
        std::array<char, 256> why{};
        regerror(error, &compiled->regex, why.data(), why.size());
        // A failed regcomp has freed what it made: nothing is left for regfree.
        compiled->regex = regex_t{};
        return platform::unexpected(
            platform::Error{"not a valid pattern: \"" + text + "\": " + std::string(why.data())});
    }
    return MessagePattern(std::move(compiled), text, ignoresCase);
}

bool MessagePattern::matches(std::string_view text) const {
    // REG_STARTEND: the text is bounded by the match range, not by a NUL, so
    // a view into a larger buffer is matched in place.
    std::array<regmatch_t, 1> range{};
    range[0].rm_so = 0;
    range[0].rm_eo = static_cast<regoff_t>(text.size());
    return regexec(&compiled_->regex, text.data(), range.size(), range.data(), REG_STARTEND) == 0;
}

}  // namespace history
