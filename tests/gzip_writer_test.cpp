#include "platform/gzip_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "file_test_support.hpp"

using namespace testing_support;

namespace {

std::string randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string out(size, '\0');
    for (auto& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

class GzipWriterTest : public ::testing::Test {
protected:
    // Compresses `content` from one file into another through `fs`.
    platform::SysResult<> compress(platform::FileSystem& fs, std::string_view content) {
        EXPECT_TRUE(writeFile(source, content));
        auto in = fs.open(source, O_RDONLY);
        auto out = fs.open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_TRUE(in && out);
        return platform::writeGzipMember(fs, in->get(), out->get());
    }

    ScratchDir dir;
    std::string source = dir / "in";
    std::string target = dir / "in.gz";
};

TEST_F(GzipWriterTest, WritesOneMemberWithTheFixedHeaderAndAnExactTrailer) {
    // Empty, one byte, text across many buffers, and incompressible data
    // whose deflate output outgrows the input.
    const std::string inputs[] = {"", "x", logLikeText(3 * 1024 * 1024 + 17),
                                  randomBytes(300 * 1024)};
    for (const auto& input : inputs) {
        ASSERT_TRUE(compress(platform::posixFileSystem(), input)) << input.size();
        const std::string gz = readFile(target).value();
        EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
        // gunzip accepts one whole member only, its trailer's CRC and length
        // matching what it inflated.
        EXPECT_TRUE(gunzip(gz) == input) << input.size();
    }
}

TEST_F(GzipWriterTest, CompressesLogTextAtTheDefaultLevel) {
    // Level 6 on log-like text: far smaller than the input, and the same
    // size as zlib's own one-shot compression at that level gives.
    const std::string input = logLikeText(1024 * 1024);
    ASSERT_TRUE(compress(platform::posixFileSystem(), input));
    const std::string gz = readFile(target).value();
    uLongf expectedSize = compressBound(input.size());
    std::string expected(expectedSize, '\0');
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(expected.data());
    z.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    expected.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_TRUE(gz.substr(10, gz.size() - 18) == expected);
}

TEST_F(GzipWriterTest, ReportsTheErrorOfAFailedReadOrWrite) {
    const std::string input = logLikeText(512 * 1024);
    struct Case {
        FaultFileSystem::Rule rule;
        int expected;
    };
    const Case cases[] = {
        {{.op = Op::write, .pathSuffix = ".gz", .errnum = ENOSPC, .skip = 2}, ENOSPC},
        {{.op = Op::write, .pathSuffix = ".gz", .errnum = EIO, .skip = 0}, EIO},
        {{.op = Op::read, .pathSuffix = "/in", .errnum = EIO, .skip = 3}, EIO},
    };
    for (const auto& c : cases) {
        FaultFileSystem fs;
        fs.fail(c.rule);
        auto result = compress(fs, input);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
}

}  // namespace
