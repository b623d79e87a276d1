/*
 * Checks the buffer contracts of ZlibCompress and ZlibUncompress. Decompression returns the full
 * output size only when the capacity holds all of it, and returns 0 for a short buffer or for
 * truncated, corrupted or non-zlib input. Compression returns 0 when its output buffer is too
 * small. The Compress helper sizes its buffer with ZlibCompressBound, then shrinks it to the
 * length actually produced.
 */
#include "framework/zlib_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ZQ4 {
namespace {

std::vector<unsigned char> Compress(const std::string& text) {
    std::vector<unsigned char> packed(ZlibCompressBound(text.size()));
    // A failed compress returns 0 and leaves an empty vector, which the callers' ASSERT catches.
    packed.resize(ZlibCompress(text.data(), text.size(), packed.data(), packed.size()));
    return packed;
}

TEST(ZlibBuffer, CapacityDecides) {
    const std::string text(1000, 'q');
    const auto packed = Compress(text + "tail");
    ASSERT_FALSE(packed.empty());
    const std::size_t size = text.size() + 4;
    struct Case {
        std::size_t capacity;
        std::size_t result;
    } cases[] = {{size, size}, {size - 1, 0}, {size + 100, size}, {0, 0}};
    for (const Case& c : cases) {
        // One extra byte keeps the vector non-empty, so data() points at storage even when the
        // capacity is 0.
        std::vector<char> out(c.capacity + 1);
        EXPECT_EQ(ZlibUncompress(packed.data(), packed.size(), out.data(), c.capacity), c.result)
            << c.capacity;
    }
    std::vector<char> out(size);
    ASSERT_EQ(ZlibUncompress(packed.data(), packed.size(), out.data(), out.size()), size);
    EXPECT_EQ(std::string(out.begin(), out.end()), text + "tail");
}

TEST(ZlibBuffer, DamagedStreamsFail) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += std::to_string(i * 7919);
    const auto packed = Compress(text);
    std::vector<char> out(text.size() + 16);
    // Truncated anywhere, including just the checksum missing: never a short success.
    for (std::size_t cut : {packed.size() - 1, packed.size() - 4, packed.size() / 2, std::size_t{2}})
        EXPECT_EQ(ZlibUncompress(packed.data(), cut, out.data(), out.size()), 0u) << cut;
    auto bad = packed;
    // Flipping bits in a middle byte must be caught by the stream's own checks.
    bad[bad.size() / 2] ^= 0x55;
    EXPECT_EQ(ZlibUncompress(bad.data(), bad.size(), out.data(), out.size()), 0u);
    const char junk[] = "not a zlib stream";
    // sizeof includes the terminating null, so 18 bytes are offered.
    EXPECT_EQ(ZlibUncompress(junk, sizeof junk, out.data(), out.size()), 0u);
}

TEST(ZlibBuffer, CompressFailsWhenOutputDoesNotFit) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += std::to_string(i * 104729);
    // Sixteen bytes cannot hold the compressed form of this digit string.
    std::vector<char> out(16);
    EXPECT_EQ(ZlibCompress(text.data(), text.size(), out.data(), out.size()), 0u);
}

}  // namespace
}  // namespace ZQ4
