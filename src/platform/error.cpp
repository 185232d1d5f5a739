/*
 * Turns error numbers into the text that an `Error` carries, with `systemError` putting the
 * operation and path in front of the description.
 */
#include "platform/error.hpp"

#include <cctype>
#include <cstring>

namespace platform {

std::string errorDescription(int errnum) {
    // strerrordesc_np is thread-safe and never localised, unlike strerror.
    const char* desc = strerrordesc_np(errnum);
    std::string text;
    if (desc != nullptr) {
        text = desc;
    } else {
        // A number the C library has no description for still shows up in the message, as in
        // "unknown error 9999".
        text = "unknown error ";
        text += std::to_string(errnum);
    }
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
    std::string text;
    text.reserve(op.size() + path.size() + 40);
    text += op;
    text += ' ';
    text += path;
    text += ": ";
    text += errorDescription(errnum);
    return Error{std::move(text)};
}

}  // namespace platform
