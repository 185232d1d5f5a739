/*
 * Compiles a pattern once with the POSIX regex library and matches messages against it. The case
 * rule is settled when compiling, so matching only reads the shared compiled form, which is freed
 * with its last holder.
 */
#include "history/model/message_pattern.hpp"

#include <regex.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace history {

struct MessagePattern::Compiled {
    regex_t regex{};
    ~Compiled() { regfree(&regex); }
};

MessagePattern::MessagePattern(std::string text, std::shared_ptr<const Compiled> compiled)
    : text_(std::move(text)), compiled_(std::move(compiled)) {}

platform::Result<MessagePattern> MessagePattern::compile(std::string pattern,
                                                         std::optional<bool> caseSensitive) {
    const bool anyUpper = std::any_of(pattern.begin(), pattern.end(), [](char c) {
        // The cast matters: isupper is undefined for a negative char, which a byte above 127 may
        // be.
        return std::isupper(static_cast<unsigned char>(c)) != 0;
    });
    int flags = REG_EXTENDED | REG_NOSUB;
    // "usb" ignores case and "Usb" does not, unless `caseSensitive` holds a value, which then
    // decides alone.
    if (!caseSensitive.value_or(anyUpper)) {
        flags |= REG_ICASE;
    }
    auto compiled = std::make_shared<Compiled>();
    if (const int code = regcomp(&compiled->regex, pattern.c_str(), flags); code != 0) {
        std::array<char, 256> reason{};
        regerror(code, &compiled->regex, reason.data(), reason.size());
        // regcomp leaves nothing to free when it fails.
        compiled->regex = regex_t{};
        return platform::unexpected(platform::Error{"not a regular expression: \"" + pattern +
                                                    "\": " + std::string(reason.data())});
    }
    return MessagePattern(std::move(pattern), std::move(compiled));
}

bool MessagePattern::matches(std::string_view message) const {
    // REG_STARTEND bounds the match by the offsets given, so the message
    // needs no terminating NUL, and a NUL within it ends nothing.
    regmatch_t bounds{0, static_cast<regoff_t>(message.size())};
    // `bounds` is input here, though REG_NOSUB asks for no positions back. An empty view may have
    // a null pointer, so "" stands in for it. An error from regexec counts as no match.
    return regexec(&compiled_->regex, message.empty() ? "" : message.data(), 1, &bounds,
                   REG_STARTEND) == 0;
}

}  // namespace history
