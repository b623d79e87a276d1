// Exact and bounded stream reads for the act readers.
#include "act/core/exact_io.h"

#include <algorithm>
#include <typeinfo>

#include "act/core/memory_file_io.h"

namespace Act {

namespace {

// Data of a length the stream cannot vouch for is read in pieces of this size.
constexpr std::uint32_t kPiece = 1u << 20;

std::uint64_t Position(IFileIO* io) {
    return io->Seek(0, 1);
}

// Moves size bytes through op (a Read or a Write), going on until the stream's position says they
// all moved. A stream that cannot tell its position is taken at its word.
template <class Byte, class Op>
bool Move(IFileIO* io, Byte* p, std::uint32_t size, Op op) {
    if (size == 0) return true;
    if (io == nullptr || p == nullptr) return false;
    std::uint64_t pos = Position(io);
    std::uint32_t left = size;
    while (left > 0) {
        if (!op(p, left)) return false;
        if (pos == kSeekFailed) return true;
        const std::uint64_t now = Position(io);
        if (now == kSeekFailed || now <= pos || now - pos > left) return false;
        const auto moved = static_cast<std::uint32_t>(now - pos);
        p += moved;
        left -= moved;
        pos = now;
    }
    return true;
}

template <class Buffer>
bool ReadInto(IFileIO* io, std::uint32_t count, Buffer& out) {
    if (io == nullptr) return false;
    const std::optional<std::uint64_t> left = Remaining(io);
    if (left && count > *left) {
        io->Seek(0, 2);  // like a read that ran out: whatever is read next fails too
        return false;
    }
    const std::size_t start = out.size();
    // A known remainder vouches for the length: one allocation. Otherwise grow piece by piece.
    const std::uint32_t step = left ? count : kPiece;
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t n = std::min(step, count - done);
        out.resize(start + done + n);
        if (!ReadExact(io, out.data() + start + done, n)) {
            out.resize(start);
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> Remaining(IFileIO* io) {
    if (io == nullptr) return std::nullopt;
    const std::int64_t size = io->Size();
    if (size < 0) return std::nullopt;
    const std::uint64_t pos = Position(io);
    if (pos == kSeekFailed) return std::nullopt;
    const auto total = static_cast<std::uint64_t>(size);
    return pos < total ? total - pos : 0;
}

bool MayHold(IFileIO* io, std::uint64_t count, std::uint64_t size) {
    const std::optional<std::uint64_t> left = Remaining(io);
    return !left || size == 0 || count <= *left / size;
}

bool ReadExact(IFileIO* io, void* dst, std::uint32_t size) {
    // Documents are read from memory: their many small reads skip the position checks.
    if (size != 0 && io != nullptr && dst != nullptr && typeid(*io) == typeid(MemoryFileIO)) {
        auto* memory = static_cast<MemoryFileIO*>(io);
        if (memory->DeliversWhole()) return memory->ReadWhole(dst, size);
    }
    return Move(io, static_cast<std::uint8_t*>(dst), size,
                [io](std::uint8_t* p, std::uint32_t n) { return io->Read(p, n); });
}

bool ReadU8(IFileIO* io, std::uint8_t& v) {
    return ReadExact(io, &v, 1);
}

bool ReadU32(IFileIO* io, std::uint32_t& v) {
    std::uint8_t b[4];
    if (!ReadExact(io, b, 4)) return false;
    v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool ReadBytes(IFileIO* io, std::uint32_t count, std::vector<std::uint8_t>& out) {
    return ReadInto(io, count, out);
}

bool ReadBytes(IFileIO* io, std::uint32_t count, std::string& out) {
    return ReadInto(io, count, out);
}

bool Skip(IFileIO* io, std::uint32_t count) {
    if (io == nullptr) return false;
    if (count == 0) return true;
    const std::optional<std::uint64_t> left = Remaining(io);
    if (!left) {
        // A seek past the end of a stream of unknown size would succeed: read the bytes instead, so
        // that a skip beyond the data fails like a read.
        std::uint8_t sink[4096];
        while (count > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(count, sizeof sink);
            if (!ReadExact(io, sink, n)) return false;
            count -= n;
        }
        return true;
    }
    if (count > *left) {
        io->Seek(0, 2);
        return false;
    }
    return io->Seek(count, 1) != kSeekFailed;
}

bool WriteExact(IFileIO* io, const void* src, std::uint32_t size) {
    return Move(io, static_cast<const std::uint8_t*>(src), size,
                [io](const std::uint8_t* p, std::uint32_t n) { return io->Write(p, n); });
}

bool WriteU8(IFileIO* io, std::uint8_t v) {
    return WriteExact(io, &v, 1);
}

bool WriteU32(IFileIO* io, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return WriteExact(io, b, 4);
}

}  // namespace Act
