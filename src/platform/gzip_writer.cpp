#include "platform/gzip_writer.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <memory>

namespace platform {

namespace {

constexpr int compressionLevel = 6;
// Raw deflate with a 32 KiB window: the header and trailer are written here,
// so that every header field is exactly what we promise.
constexpr int rawWindowBits = -15;
constexpr int memoryLevel = 8;
constexpr std::size_t bufferSize = 32 * 1024;

// Owns a deflate stream and ends it on every way out.
class Deflater {
public:
    Deflater() {
        ok_ = deflateInit2(&stream_, compressionLevel, Z_DEFLATED, rawWindowBits, memoryLevel,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) {
            deflateEnd(&stream_);
        }
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

void putLittleEndian32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

SysResult<> writeGzipMember(FileSystem& fs, int source, int target) {
    Deflater deflater;
    if (!deflater.ok()) {
        return platform::unexpected(ENOMEM);
    }
    // One allocation for both buffers, on the heap so that the small stack of
    // the background thread is enough.
    const std::unique_ptr<unsigned char[]> buffers(
        new (std::nothrow) unsigned char[2 * bufferSize]);
    if (!buffers) {
        return platform::unexpected(ENOMEM);
    }
    unsigned char* const in = buffers.get();
    unsigned char* const out = buffers.get() + bufferSize;

    if (auto header = fs.writeAll(target, gzipHeader.data(), gzipHeader.size()); !header) {
        return header;
    }

    z_stream& z = deflater.stream();
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint32_t length = 0;  // modulo 2^32, as the trailer wants it
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        auto got = fs.read(source, in, bufferSize);
        if (!got) {
            return got.failure();
        }
        const auto count = static_cast<uInt>(*got);
        crc = crc32(crc, in, count);
        length += count;
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in;
        z.avail_in = count;
        do {
            z.next_out = out;
            z.avail_out = bufferSize;
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) {
                return platform::unexpected(EIO);
            }
            if (auto put = fs.writeAll(target, out, bufferSize - z.avail_out); !put) {
                return put;
            }
        } while (z.avail_out == 0);
    }

    unsigned char trailer[8];
    putLittleEndian32(trailer, static_cast<std::uint32_t>(crc));
    putLittleEndian32(trailer + 4, length);
    return fs.writeAll(target, trailer, sizeof trailer);
}

}  // namespace platform
