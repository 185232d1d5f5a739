// The floor the static service's footprint is set against: the least C++
// program that does what the service needs from its libraries, built with
// the service's compiler, flags and static(-pie) link. It starts a thread,
// which gzips a few bytes with zlib at the service's level, joins it, and
// then pauses until a signal ends it, as the service pauses between passes.
// scripts/footprint takes its stripped size and its resident memory while
// it pauses.

#include <unistd.h>
#include <zlib.h>

#include <thread>

int main() {
    int status = Z_OK;
    std::thread worker([&status] {
        unsigned char text[] = "a record to compress";
        unsigned char packed[128];
        z_stream z{};
        status = deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (status == Z_OK) {
            z.next_in = text;
            z.avail_in = sizeof text;
            z.next_out = packed;
            z.avail_out = sizeof packed;
            status = deflate(&z, Z_FINISH) == Z_STREAM_END ? Z_OK : Z_STREAM_ERROR;
            deflateEnd(&z);
        }
    });
    worker.join();
    if (status != Z_OK) {
        return 1;
    }
    for (;;) {
        ::pause();
    }
}
