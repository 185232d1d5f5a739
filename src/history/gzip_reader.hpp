#pragma once
// Decompresses a whole gzip file in memory with zlib: every member, one after
// the other. Damage (a bad header or check value, corrupt deflate data, a cut
// file, bytes after the last member) stops the reading; what came out before
// it is kept and `damage` says what went wrong.

#include <optional>
#include <string>
#include <string_view>

namespace history {

struct Gunzipped {
    std::string data;
    std::optional<std::string> damage;
};

Gunzipped gunzip(std::string_view compressed);

}  // namespace history
