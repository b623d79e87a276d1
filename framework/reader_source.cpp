/*
 * Adapts a FileReader to ByteSource: reads go in chunks its unsigned count can carry, and seeks
 * stay within its size and int range.
 */
#include "framework/reader_source.h"

#include <algorithm>
#include <climits>

namespace ZQ4 {

std::size_t ReaderSource::Read(void* dst, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < count) {
        const unsigned want = static_cast<unsigned>(std::min<std::size_t>(count - done, UINT_MAX / 2));
        reader_.Read(out + done, want);  // the read count tells, whatever the result
        const unsigned got = std::min(reader_.GetReadCount(), want);
        done += got;
        // A short chunk means the reader ran out, so the bytes gathered so far are returned.
        if (got < want) break;
    }
    return done;
}

bool ReaderSource::SeekTo(std::uint64_t position) {
    if (position > reader_.GetSize() || position > INT_MAX) return false;
    return reader_.Seek(static_cast<int>(position), 0) == position;
}

}  // namespace ZQ4
