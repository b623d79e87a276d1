// Blob and file streams, and the little-endian number codes shared by both.
#include "script/stdlib/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/fs/regular_file.h"
#include "script/stdlib/os_path.h"

namespace sqstd {

// A non-positive size gives an empty blob. A positive one sets both capacity and length, and
// vector::resize zero-fills the bytes, so Blob(4) holds four zero bytes that can be read at once.
Blob::Blob(int32_t size) {
    if (size > 0) buf_.resize(static_cast<size_t>(size));
    size_ = size > 0 ? size : 0;
}

// Only the capacity grows here, never the length. The new capacity is at least double the old one,
// so repeated small writes do not reallocate each time: a capacity of 10 asked for 11 becomes 20.
// Requests above INT32_MAX are refused because positions are int32.
bool Blob::Reserve(int64_t capacity) {
    if (capacity > std::numeric_limits<int32_t>::max()) return false;
    if (capacity <= static_cast<int64_t>(buf_.size())) return true;
    try {
        int64_t grown = std::max<int64_t>(capacity, static_cast<int64_t>(buf_.size()) * 2);
        // Doubling near the limit is capped so the capacity still fits an int32 position.
        grown = std::min<int64_t>(grown, std::numeric_limits<int32_t>::max());
        buf_.resize(static_cast<size_t>(grown));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// The capacity is set exactly and spare memory is released. Length and position are then clipped
// so neither points past the buffer: a blob of length 10 after Resize(4) has length 4. Growing the
// capacity leaves the length unchanged.
bool Blob::Resize(int32_t capacity) {
    if (capacity < 0) return false;
    try {
        buf_.resize(static_cast<size_t>(capacity));
        buf_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    if (size_ > capacity) size_ = capacity;
    if (pos_ > capacity) pos_ = capacity;
    return true;
}

int32_t Blob::Read(void* buffer, int32_t size) {
    if (size <= 0) return 0;
    // Reads stop at the length, not the capacity. n is zero or less when the position is at or
    // past the end.
    int32_t n = std::min(size, size_ - pos_);
    if (n <= 0) return 0;
    std::memcpy(buffer, buf_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int32_t Blob::Write(const void* buffer, int32_t size) {
    if (size <= 0) return 0;
    // The end is computed in 64 bits, so a pos_ + size past INT32_MAX is refused by Reserve
    // instead of wrapping.
    int64_t end = static_cast<int64_t>(pos_) + size;
    if (!Reserve(end)) return 0;
    std::memcpy(buf_.data() + pos_, buffer, static_cast<size_t>(size));
    pos_ = static_cast<int32_t>(end);
    // Overwriting bytes inside the current length keeps the length; only a write ending past it
    // extends it.
    if (pos_ > size_) size_ = pos_;
    return size;
}

bool Blob::Seek(int32_t offset, SeekOrigin origin) {
    // The base and target are computed in 64 bits, and the target must lie in [0, length], so
    // spare capacity past the length cannot be reached. With length 10, Seek(-3, End) gives 7 and
    // Seek(1, End) fails.
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
    int64_t target = base + offset;
    if (target < 0 || target > size_) return false;
    pos_ = static_cast<int32_t>(target);
    return true;
}

void Blob::Swap2() {
    // Pairs are swapped across the length only; an odd trailing byte stays put. A length of 5
    // swaps bytes 0–1 and 2–3.
    for (int32_t i = 0; i + 1 < size_; i += 2) std::swap(buf_[i], buf_[i + 1]);
}

void Blob::Swap4() {
    // Each complete 4-byte group is reversed; 1 to 3 trailing bytes are left as they are.
    for (int32_t i = 0; i + 3 < size_; i += 4) {
        std::swap(buf_[i], buf_[i + 3]);
        std::swap(buf_[i + 1], buf_[i + 2]);
    }
}

int32_t FileStream::Read(void* buffer, int32_t size) {
    if (!f_ || size <= 0) return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(size), f_));
}

int32_t FileStream::Write(const void* buffer, int32_t size) {
    if (!f_ || size <= 0) return 0;
    return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(size), f_));
}

bool FileStream::Flush() {
    return f_ && std::fflush(f_) == 0;
}

int32_t FileStream::Tell() {
    if (!f_) return -1;
    // A position beyond int32 is reported as -1, the same as a failed ftell.
    long p = std::ftell(f_);
    return (p < 0 || p > std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(p);
}

int32_t FileStream::Len() {
    if (!f_) return 0;
    // The end is found by seeking there and then back to the saved position, so the caller's
    // position is kept. Any failure before the end is measured returns 0.
    long here = std::ftell(f_);
    if (here < 0 || std::fseek(f_, 0, SEEK_END) != 0) return 0;
    long end = std::ftell(f_);
    std::fseek(f_, here, SEEK_SET);
    return (end < 0 || end > std::numeric_limits<int32_t>::max()) ? 0 : static_cast<int32_t>(end);
}

bool FileStream::Seek(int32_t offset, SeekOrigin origin) {
    if (!f_) return false;
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    return std::fseek(f_, offset, whence) == 0;
}

// At the end when nothing is left to read, not only after a read has failed.
bool FileStream::Eos() {
    if (!f_) return true;
    if (std::feof(f_)) return true;
    return Tell() >= Len();
}

// Closing a file the object does not own (the standard streams) does nothing.
void FileStream::Close() {
    // A handle that is not owned is never cleared, so IsValid stays true and the stream stays
    // usable after Close. An owned handle is nulled, so the destructor's own Close does nothing a
    // second time.
    if (f_ && owns_) {
        std::fclose(f_);
        f_ = nullptr;
        owns_ = false;
    }
}

bool IsFloatCode(char code) {
    return code == 'f' || code == 'd';
}

namespace {

// A width of 0 marks an unknown code, so ReadNumber and WriteNumber refuse it before touching the
// stream.
int32_t CodeSize(char code) {
    switch (code) {
        case 'l':
        case 'i':
        case 'f':
            return 4;
        case 's':
        case 'w':
            return 2;
        case 'c':
        case 'b':
            return 1;
        case 'd':
            return 8;
        default:
            return 0;
    }
}

}  // namespace

NumberResult ReadNumber(Stream& s, char code, Number* out) {
    int32_t size = CodeSize(code);
    if (size == 0) return NumberResult::InvalidFormat;
    uint8_t b[8] = {};
    // On a short read *out is left untouched.
    if (s.Read(b, size) != size) return NumberResult::IoError;
    uint64_t raw = 0;
    // The first byte read is the least significant: the bytes 34 12 assemble to 0x1234.
    for (int32_t k = size - 1; k >= 0; --k) raw = (raw << 8) | b[k];
    *out = Number{};
    switch (code) {
        case 'l':
        case 'i':
            out->i = static_cast<int32_t>(static_cast<uint32_t>(raw));
            break;
        case 's':
            // 's' and 'c' sign-extend while 'w' and 'b' zero-extend: the bytes FF FF read as -1
            // under 's' and as 65535 under 'w'.
            out->i = static_cast<int16_t>(static_cast<uint16_t>(raw));
            break;
        case 'w':
            out->i = static_cast<uint16_t>(raw);
            break;
        case 'c':
            out->i = static_cast<int8_t>(static_cast<uint8_t>(raw));
            break;
        case 'b':
            out->i = static_cast<uint8_t>(raw);
            break;
        case 'f': {
            auto u = static_cast<uint32_t>(raw);
            std::memcpy(&out->f, &u, 4);
            out->is_float = true;
            break;
        }
        case 'd': {
            double d;
            std::memcpy(&d, &raw, 8);
            // A double is narrowed to float, the only float kind that Number holds.
            out->f = static_cast<float>(d);
            out->is_float = true;
            break;
        }
    }
    return NumberResult::Ok;
}

NumberResult WriteNumber(Stream& s, char code, const Number& value) {
    int32_t size = CodeSize(code);
    if (size == 0) return NumberResult::InvalidFormat;
    uint64_t raw = 0;
    if (code == 'f') {
        uint32_t u;
        std::memcpy(&u, &value.f, 4);
        raw = u;
    } else if (code == 'd') {
        double d = value.f;
        std::memcpy(&raw, &d, 8);
    } else {
        // Integer codes take the low bytes of i's 32-bit pattern, and narrower codes drop the high
        // bytes: i = 0x12345678 written with 's' gives 78 56.
        raw = static_cast<uint32_t>(value.i);
    }
    uint8_t b[8];
    // The low byte goes first, mirroring the assembly in ReadNumber.
    for (int32_t k = 0; k < size; ++k) b[k] = static_cast<uint8_t>(raw >> (8 * k));
    return s.Write(b, size) == size ? NumberResult::Ok : NumberResult::IoError;
}

uint16_t ByteSwap16(uint16_t v) {
    // Example: 0x1234 becomes 0x3412.
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
uint32_t ByteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

std::FILE* OpenFile(std::string_view cp932_name, std::string_view mode) {
    // C modes only: r, w or a, then any of b, t and +. "t" means nothing here.
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return nullptr;
    // The mode is rebuilt from its first letter, with b and + kept once each and t dropped, so
    // "rtb+b" becomes "rb+".
    std::string m(1, mode[0]);
    for (char c : mode.substr(1)) {
        if (c == 'b' || c == '+') {
            if (m.find(c) == std::string::npos) m.push_back(c);
        } else if (c != 't') {
            return nullptr;
        }
    }
    auto path = NativePath(cp932_name);
    if (!path) return nullptr;
    // Regular files only: a FIFO or device would block the game thread or never end.
    return platform::fs::OpenRegularFileStream(path->c_str(), m.c_str());
}

}  // namespace sqstd
