// ByteSource adapter of PackageReader; see package_reader_source.h.
#include "framework/package_reader_source.h"

#include <algorithm>

namespace ZQ4 {

std::size_t PackageReaderSource::Read(void* dst, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t total = 0;
    while (total < count) {
        // Each pass asks for at most 1 GiB (1u << 30), so the count handed to the reader always
        // fits its unsigned parameter. For example, a 3 GiB request takes three passes.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(count - total, 1u << 30));
        if (!reader_.Read(out + total, chunk)) break;
        total += reader_.GetReadCount();
        // A short read means the reader hit the end of the file, so no later pass could add bytes.
        if (reader_.GetReadCount() < chunk) break;
    }
    return total;
}

bool PackageReaderSource::SeekTo(std::uint64_t position) {
    // Seeking to exactly the size is allowed: it sits at the end, and the next Read returns 0.
    if (position > reader_.GetSize()) return false;
    reader_.Seek(static_cast<int>(static_cast<std::uint32_t>(position)), 0);
    return true;
}

}  // namespace ZQ4
