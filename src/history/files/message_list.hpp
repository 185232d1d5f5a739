#pragma once
// Messages about a directory's files, which may be any number: the first
// `limit` are kept as they are, the rest only counted and told as one more
// message at the end, so that a directory of a million crafted files costs
// no more memory in messages than one of a hundred.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace history {

inline constexpr std::size_t maxMessagesOfAKind = 100;

class MessageList {
public:
    explicit MessageList(std::size_t limit = maxMessagesOfAKind) : limit_(limit) {}

    void add(std::string text) {
        if (kept_.size() < limit_) {
            kept_.push_back(std::move(text));
        } else {
            ++more_;
        }
    }

    // The messages kept, then "... and N more <what>" for those only counted.
    [[nodiscard]] std::vector<std::string> take(std::string_view what) && {
        if (more_ > 0) {
            kept_.push_back("... and " + std::to_string(more_) + " more " + std::string(what));
        }
        return std::move(kept_);
    }

private:
    std::size_t limit_;
    std::vector<std::string> kept_;
    std::size_t more_ = 0;
};

}  // namespace history
