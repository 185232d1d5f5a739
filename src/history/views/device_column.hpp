#pragma once
// The column that names each line's device in a fleet's text: as wide as
// the widest name shown (escaped, display_text.hpp), up to `cap` columns.
// A name wider than that shows its end, where names mostly differ
// ("…dock-cam-0001"), unless that end is the same as another's: then it
// shows whole, and the line is wider. So two different names never show
// alike. The names are told before any line is written; which ends collide
// is kept for at most `longNames` names past the cap (past that many, they
// all show whole).

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace history {

class DeviceColumn {
public:
    static constexpr std::size_t cap = 32;
    static constexpr std::size_t longNames = 4096;

    // Each name, before any line is written.
    void listed(std::string_view name);

    [[nodiscard]] std::size_t width() const;

    // The name as it shows in the column, filled with spaces to its width.
    void append(std::string_view name, std::string& out) const;

private:
    std::size_t widest_ = 0;
    std::set<std::string> ends_;      // the ends shown of the names past the cap
    std::set<std::string> collided_;  // ends that more than one name has
    bool tooMany_ = false;            // more long names than are kept
};

}  // namespace history
