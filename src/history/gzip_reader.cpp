/*
 * Inflates gzip data through a fixed buffer, appending each piece to the result, until the last
 * member ends or damage stops it.
 */
#include "history/gzip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace history {

Gunzipped gunzip(std::string_view compressed) {
    Gunzipped result;
    if (compressed.empty()) {
        result.damage = "empty file";
        return result;
    }
    z_stream z{};
    // Adding 16 makes zlib expect a gzip header and trailer; MAX_WBITS allows the largest window.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        result.damage = "zlib cannot start";
        return result;
    }
    // zlib counts in uInt; feed it slices that fit.
    std::size_t fed = 0;
    const auto feed = [&] {
        if (z.avail_in == 0 && fed < compressed.size()) {
            const std::size_t slice = std::min<std::size_t>(compressed.size() - fed, 1U << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + fed));
            z.avail_in = static_cast<uInt>(slice);
            fed += slice;
        }
    };
    char buffer[65536];
    for (;;) {
        feed();
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int status = inflate(&z, Z_NO_FLUSH);
        // Appended before the status is looked at, so that output from a call that fails is kept.
        result.data.append(buffer, sizeof buffer - z.avail_out);
        if (status == Z_STREAM_END) {
            // A member may end just where a slice does; without a refill, the empty input would
            // pass for the end of the file.
            feed();
            if (z.avail_in == 0) {
                break;  // the last member ends the file
            }
            // Another member follows, or bytes that are not one.
            if (z.next_in[0] != 0x1f) {
                result.damage = "bytes after the end of the gzip data";
                break;
            }
            // Keeps the input position, so the next member is read from where this one ended.
            inflateReset(&z);
            continue;
        }
        if (status == Z_OK) {
            continue;
        }
        // No progress with all input used up means a cut file; any other status here is corrupt
        // data.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && fed == compressed.size()) {
            result.damage = "the file ends in the middle of the gzip data";
        } else {
            result.damage = z.msg != nullptr ? z.msg : "corrupt gzip data";
        }
        break;
    }
    inflateEnd(&z);
    return result;
}

}  // namespace history
