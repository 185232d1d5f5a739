/*
 * Feeds compressed bytes through one zlib stream and passes the output to the sink a buffer at a
 * time. Input may be cut anywhere, since the zlib state and inMember_ carry over between calls to
 * push; finish comes last and tells whether the data ended where a member did.
 */
#include "history/files/gzip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace history {

struct GzipStream::State {
    z_stream z{};
    bool ready = false;
    // Not cleared first: only what inflate wrote to it is handed on.
    std::array<char, 65536> buffer;  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

GzipStream::GzipStream(Sink sink)
    : sink_(std::move(sink)), state_(std::make_unique_for_overwrite<State>()) {
    // Adding 16 makes zlib accept only the gzip wrapper and check its trailer.
    state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
    if (!state_->ready) {
        damage_ = "zlib cannot start";
    }
}

GzipStream::~GzipStream() {
    if (state_->ready) {
        inflateEnd(&state_->z);
    }
}

bool GzipStream::push(std::string_view compressed) {
    z_stream& z = state_->z;
    while (!compressed.empty() && !damage_ && !stopped_) {
        started_ = true;
        if (!inMember_) {
            // A member starts here, or bytes that are not one.
            if (static_cast<unsigned char>(compressed.front()) != 0x1f) {
                damage_ = "bytes after the end of the gzip data";
                break;
            }
            // One zlib state serves each member in turn; the reset keeps its memory but clears the
            // ended stream.
            inflateReset(&z);
            inMember_ = true;
        }
        // zlib counts in uInt; feed it slices that fit.
        const std::size_t slice = std::min<std::size_t>(compressed.size(), 1U << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        z.avail_in = static_cast<uInt>(slice);
        int status = Z_OK;
        // A full output buffer means inflate may hold more, so the loop goes on even with no input
        // left.
        while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0) && !stopped_) {
            z.next_out = reinterpret_cast<Bytef*>(state_->buffer.data());
            z.avail_out = static_cast<uInt>(state_->buffer.size());
            status = inflate(&z, Z_NO_FLUSH);
            const std::size_t made = state_->buffer.size() - z.avail_out;
            if (made > 0 && !sink_(std::string_view(state_->buffer.data(), made))) {
                stopped_ = true;
            }
            // No progress was possible: the output before this had filled the buffer exactly, with
            // nothing pending.
            if (status == Z_BUF_ERROR && z.avail_in == 0) {
                status = Z_OK;  // wants more input
                break;
            }
        }
        // If 100 bytes went in and a member ended with 30 unread, 70 are dropped and the next
        // member starts at those 30.
        compressed.remove_prefix(slice - z.avail_in);
        if (status == Z_STREAM_END) {
            inMember_ = false;
        } else if (status != Z_OK) {
            damage_ = z.msg != nullptr ? z.msg : "corrupt gzip data";
        }
    }
    return !damage_ && !stopped_;
}

std::optional<std::string> GzipStream::finish() {
    // After a stop the rest was never read, so a cut cannot be judged.
    if (!damage_ && !stopped_) {
        if (!started_) {
            damage_ = "empty file";
        } else if (inMember_) {
            damage_ = "the file ends in the middle of the gzip data";
        }
    }
    return damage_;
}

}  // namespace history
