// Blob and file streams and the number codes.
#include "script/stdlib/stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "script/stdlib/rand.h"

namespace sqstd {
namespace {

// Resize sets capacity, not length: a Blob of 4 resized to 6 still has length 4 until a 2-byte
// write at the end raises it to 6. Shrinking to 2 cuts the length and pulls the position (6) back
// to 2, and a negative size is refused.
TEST(Blob, ResizeSetsCapacityNotLength) {
    Blob b(4);
    EXPECT_EQ(b.Len(), 4);
    EXPECT_TRUE(b.Resize(6));
    EXPECT_EQ(b.Len(), 4);
    ASSERT_TRUE(b.Seek(0, SeekOrigin::End));
    uint8_t x[2] = {7, 8};
    EXPECT_EQ(b.Write(x, 2), 2);
    EXPECT_EQ(b.Len(), 6);
    EXPECT_TRUE(b.Resize(2));
    EXPECT_EQ(b.Len(), 2);
    EXPECT_EQ(b.Tell(), 2);
    EXPECT_FALSE(b.Resize(-1));
}

// The cases run in order on one 10-byte blob, so each starts from the position the last one left,
// and a refused seek keeps it. For example, -8 from End gives 2, +2 from Current gives 4, and -5
// from 4 would be -1, so it fails and stays at 4.
TEST(Blob, SeekBounds) {
    Blob b(10);
    struct Case {
        int32_t offset;
        SeekOrigin origin;
        bool ok;
        // Expected position after the call, whether it succeeded or not.
        int32_t pos;
    } cases[] = {
        {0, SeekOrigin::Begin, true, 0},        {10, SeekOrigin::Begin, true, 10},
        {11, SeekOrigin::Begin, false, 10},     {-1, SeekOrigin::Begin, false, 10},
        {-8, SeekOrigin::End, true, 2},         {2, SeekOrigin::Current, true, 4},
        {-5, SeekOrigin::Current, false, 4},    {INT32_MAX, SeekOrigin::Current, false, 4},
        {INT32_MIN, SeekOrigin::End, false, 4},
    };
    // INT32_MAX from Current and INT32_MIN from End would leave the 0..10 range, so both must be
    // refused without wrapping.
    for (const Case& c : cases) {
        EXPECT_EQ(b.Seek(c.offset, c.origin), c.ok) << c.offset;
        EXPECT_EQ(b.Tell(), c.pos) << c.offset;
    }
}

// Each code writes a fixed width. 'w' stores 16 unsigned bits, so -1 reads back as 65535. 'b'
// stores one unsigned byte, so 300 reads back as 300 - 256 = 44. 'c' keeps the sign of -1.
TEST(Blob, NumbersRoundTripLittleEndian) {
    Blob b;
    struct Case {
        char code;
        Number in;
        Number out;
    } cases[] = {
        {'i', {false, 0x12345678}, {false, 0x12345678}},
        {'l', {false, -5}, {false, -5}},
        {'s', {false, -2}, {false, -2}},
        {'w', {false, 65535}, {false, 65535}},
        {'w', {false, -1}, {false, 65535}},
        {'c', {false, -1}, {false, -1}},
        {'b', {false, 200}, {false, 200}},
        {'b', {false, 300}, {false, 44}},
        {'f', {true, 0, 1.5f}, {true, 0, 1.5f}},
        {'d', {true, 0, 2.25f}, {true, 0, 2.25f}},
    };
    for (const Case& c : cases) ASSERT_EQ(WriteNumber(b, c.code, c.in), NumberResult::Ok);
    // The widths in case order: 'i' 4, 'l' 4, 's' 2, 'w' 2, 'w' 2, 'c' 1, 'b' 1, 'b' 1, 'f' 4, 'd'
    // 8, which makes 29 bytes.
    EXPECT_EQ(b.Len(), 4 + 4 + 2 + 2 + 2 + 1 + 1 + 1 + 4 + 8);
    // Little-endian order: the lowest byte of 0x12345678 comes first and the highest is at offset
    // 3.
    EXPECT_EQ(b.Data()[0], 0x78);
    EXPECT_EQ(b.Data()[3], 0x12);
    b.Seek(0, SeekOrigin::Begin);
    for (const Case& c : cases) {
        Number n;
        ASSERT_EQ(ReadNumber(b, c.code, &n), NumberResult::Ok) << c.code;
        EXPECT_EQ(n.is_float, c.out.is_float);
        EXPECT_EQ(n.i, c.out.i) << c.code;
        EXPECT_EQ(n.f, c.out.f) << c.code;
    }
    // Every byte has now been read, so another 'i' fails as an I/O error. The unknown code 'z' is
    // refused as a format error both ways.
    Number n;
    EXPECT_EQ(ReadNumber(b, 'i', &n), NumberResult::IoError);
    EXPECT_EQ(ReadNumber(b, 'z', &n), NumberResult::InvalidFormat);
    EXPECT_EQ(WriteNumber(b, 'z', n), NumberResult::InvalidFormat);
}

// Swap2 reverses each byte pair and Swap4 each group of four. The odd fifth byte has no full group
// and stays put.
TEST(Blob, Swaps) {
    Blob b;
    uint8_t bytes[] = {1, 2, 3, 4, 5};
    b.Write(bytes, 5);
    b.Swap2();
    EXPECT_EQ(std::string(b.Data(), b.Data() + 5), std::string("\2\1\4\3\5"));
    b.Swap4();
    EXPECT_EQ(std::string(b.Data(), b.Data() + 5), std::string("\3\4\1\2\5"));
    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
}

TEST(FileStream, WriteReadAppendAndRefusals) {
    // The process id keeps concurrent runs from sharing a directory.
    auto dir = std::filesystem::temp_directory_path() / ("qv_stream_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A CP932 name (hiragana "a") with a backslash separator.
    std::string name = dir.string() + "\\\x82\xa0.bin";
    {
        // "wb" creates the file, and the closing brace closes it before the next open.
        FileStream f(OpenFile(name, "wb"), true);
        ASSERT_TRUE(f.IsValid());
        ASSERT_EQ(WriteNumber(f, 'i', {false, 1234}), NumberResult::Ok);
        EXPECT_EQ(f.Len(), 4);
    }
    // The file must be inside dir under the converted name, so the backslash worked as a separator
    // and the name bytes were converted.
    EXPECT_TRUE(std::filesystem::exists(dir / "\xe3\x81\x82.bin"));
    {
        // "ab" adds one byte after the 4 already written, so the read below sees a length of 5.
        FileStream f(OpenFile(name, "ab"), true);
        ASSERT_EQ(WriteNumber(f, 'b', {false, 33}), NumberResult::Ok);
    }
    {
        FileStream f(OpenFile(name, "rb"), true);
        ASSERT_TRUE(f.IsValid());
        EXPECT_EQ(f.Len(), 5);
        Number n;
        ASSERT_EQ(ReadNumber(f, 'i', &n), NumberResult::Ok);
        EXPECT_EQ(n.i, 1234);
        EXPECT_FALSE(f.Eos());
        ASSERT_EQ(ReadNumber(f, 'b', &n), NumberResult::Ok);
        EXPECT_TRUE(f.Eos());  // at the end before any read has failed
        EXPECT_EQ(ReadNumber(f, 'b', &n), NumberResult::IoError);
        // After Close the stream is no longer valid, and reads fail as I/O errors.
        f.Close();
        EXPECT_FALSE(f.IsValid());
        EXPECT_EQ(ReadNumber(f, 'b', &n), NumberResult::IoError);
    }
    // Empty, unknown, combined and trailing-byte mode strings are all refused with a null result.
    for (const char* mode : {"", "x", "rw", "r\xff", "re"}) EXPECT_EQ(OpenFile(name, mode), nullptr) << mode;
    EXPECT_EQ(OpenFile(dir.string(), "rb"), nullptr);            // a folder
    EXPECT_EQ(OpenFile(std::string("a\0b", 3), "rb"), nullptr);  // NUL in the name
    EXPECT_EQ(OpenFile(dir.string() + "/\x82", "wb"), nullptr);  // broken CP932
    std::filesystem::remove_all(dir);
}

// With seed 1 the first three values are fixed. Every later value stays within 0..kRandMax.
TEST(Rand, SeededSequenceAndRange) {
    SeedRand(1);
    EXPECT_EQ(NextRand(), 41);
    EXPECT_EQ(NextRand(), 18467);
    EXPECT_EQ(NextRand(), 6334);
    for (int i = 0; i < 1000; ++i) {
        int32_t r = NextRand();
        EXPECT_GE(r, 0);
        EXPECT_LE(r, kRandMax);
    }
}

}  // namespace
}  // namespace sqstd
