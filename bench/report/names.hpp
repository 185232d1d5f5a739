#pragma once
// Keys and labels of the report's rows.

#include <cstddef>
#include <string>
#include <string_view>

namespace report {

// "<prefix><n>", built by appending (GCC 12 warns falsely about the
// insertion that "literal" + std::to_string(n) compiles to).
template <class Number>
std::string numbered(std::string_view prefix, Number n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

inline std::string sizeName(std::size_t bytes) {
    if (bytes >= 1048576 && bytes % 1048576 == 0) {
        return std::to_string(bytes / 1048576) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes / 1024) + " KiB";
    }
    return std::to_string(bytes) + " B";
}

}  // namespace report
