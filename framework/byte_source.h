// ZQ4::ByteSource: the seekable byte stream the image and palette decoders read from, so that
// they serve files, packaged files and memory alike. Little-endian field loads for the parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ZQ4 {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to count bytes at the current position; returns how many arrived.
    virtual std::size_t Read(void* dst, std::size_t count) = 0;
    // Absolute position; false when it lies beyond the end.
    virtual bool SeekTo(std::uint64_t position) = 0;
    virtual std::uint64_t Tell() = 0;
    virtual std::uint64_t Size() = 0;

    bool ReadExact(void* dst, std::size_t count) { return Read(dst, count) == count; }
    std::uint64_t Remaining() {
        const std::uint64_t size = Size(), pos = Tell();
        return pos < size ? size - pos : 0;
    }
};

// A source over bytes the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    MemorySource(const void* data, std::size_t size) : bytes_(static_cast<const std::uint8_t*>(data), size) {}

    std::size_t Read(void* dst, std::size_t count) override;
    bool SeekTo(std::uint64_t position) override;
    std::uint64_t Tell() override { return pos_; }
    std::uint64_t Size() override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

inline std::uint16_t LoadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LoadI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(LoadU32(p));
}

}  // namespace ZQ4
