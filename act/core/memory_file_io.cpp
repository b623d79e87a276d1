// The in-memory act stream.
#include "act/core/memory_file_io.h"

#include <algorithm>
#include <cstring>

namespace Act {

std::unique_ptr<MemoryFileIO> MemoryFileIO::Reader(std::span<const std::uint8_t> bytes) {
    return std::make_unique<MemoryFileIO>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false);
}

std::unique_ptr<MemoryFileIO> MemoryFileIO::Writer() {
    return std::make_unique<MemoryFileIO>(std::vector<std::uint8_t>(), true);
}

MemoryFileIO::MemoryFileIO(std::vector<std::uint8_t> bytes, bool writable)
    : bytes_(std::move(bytes)), writable_(writable) {}

bool MemoryFileIO::Open(const char*) {
    return false;
}

bool MemoryFileIO::Read(void* buffer, std::uint32_t size) {
    if (!open_ || writable_ || buffer == nullptr || size == 0 || pos_ >= bytes_.size()) return false;
    // Read may be partial and still return true: it moves the smallest of size, the bytes left and
    // a nonzero piece. With 10 bytes left, size 8 and piece 3, it copies 3 bytes, so callers learn
    // the count only from Position().
    std::uint64_t n = std::min<std::uint64_t>(size, bytes_.size() - pos_);
    if (piece_ != 0) n = std::min<std::uint64_t>(n, piece_);
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return true;
}

bool MemoryFileIO::ReadWhole(void* buffer, std::uint32_t size) {
    // The pos_ > size test comes first so the subtraction cannot wrap when a seek has left pos_
    // past the end.
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < size) {
        // A failed ReadWhole moves the position to the end, but never back from a spot already
        // past it.
        pos_ = std::max<std::uint64_t>(pos_, bytes_.size());
        return false;
    }
    if (size != 0) std::memcpy(buffer, bytes_.data() + pos_, size);
    pos_ += size;
    return true;
}

bool MemoryFileIO::Write(const void* buffer, std::uint32_t size) {
    if (!open_ || !writable_ || buffer == nullptr || size == 0) return false;
    const std::uint64_t end = pos_ + size;
    // Writing past the end grows the vector, and the gap is zero-filled: at pos_ 10 over 4 bytes,
    // a 2-byte write leaves 12 bytes with 4 to 9 zero.
    if (end > bytes_.size()) bytes_.resize(static_cast<std::size_t>(end));
    std::memcpy(bytes_.data() + pos_, buffer, size);
    pos_ = end;
    return true;
}

// The offset is unsigned, so origins 1 and 2 only move forward; a position past the end makes
// later Reads fail.
std::uint64_t MemoryFileIO::Seek(std::uint32_t offset, int origin) {
    if (!open_) return kSeekFailed;
    switch (origin) {
        case 0:
            pos_ = offset;
            break;
        case 1:
            pos_ += offset;
            break;
        case 2:
            pos_ = bytes_.size() + std::uint64_t{offset};
            break;
        default:
            return kSeekFailed;
    }
    return pos_;
}

void MemoryFileIO::Close() {
    open_ = false;
}

bool MemoryFileIO::QueryHandle(const std::type_info&, void**) {
    return false;
}

std::int64_t MemoryFileIO::Size() {
    // Size answers -1 after Close or HideSize.
    if (!open_ || !sizeKnown_) return -1;
    return static_cast<std::int64_t>(bytes_.size());
}

}  // namespace Act
