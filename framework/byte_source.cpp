/*
 * Implements MemorySource over a caller-owned byte span: each read is clamped at the end, and a
 * seek past the end is refused.
 */
#include "framework/byte_source.h"

#include <algorithm>

namespace ZQ4 {

std::size_t MemorySource::Read(void* dst, std::size_t count) {
    const std::size_t n = std::min(count, bytes_.size() - pos_);
    if (n) std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

bool MemorySource::SeekTo(std::uint64_t position) {
    if (position > bytes_.size()) return false;
    pos_ = static_cast<std::size_t>(position);
    return true;
}

}  // namespace ZQ4
