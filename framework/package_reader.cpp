// Packaged and loose file reads with on-the-fly descrambling; see package_reader.h.
//
// A packaged file's stored bytes relate to its plain bytes by
//     plain[p] = stored[p] ^ K[p % 16] ^ stored[p - 4]
// where K is the 16-byte key (negated words, little-endian) and stored[-4..-1] are the bytes of
// the negated key word 0. The running word carries stored[p-4..p-1] across reads and seeks.
#include "framework/package_reader.h"

#include <bit>
#include <cstring>

#include "framework/package_set.h"
#include "framework/path_hash.h"

namespace ZQ4 {

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian host
}

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Thirty-two bytes as one vector: AVX2 where the processor has it, two SSE2 halves elsewhere (the
// body is compiled twice and chosen at the first call; an ifunc resolver would run before the
// sanitizers' runtime is up).
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));

// Descrambles data[0, end), end a multiple of 32 and at least 64, in 32-byte pieces from back to
// front, so the four stored bytes before each piece are still in place when it is done (only the
// bytes after it are replaced already); the first piece's come from run. Pieces start at
// multiples of 32 from the position, so all of them take the same 32-byte key window.
[[gnu::always_inline]] inline void DescrambleBackwardsBody(std::uint8_t* data, unsigned end,
                                                          const std::uint8_t* keyWindow, std::uint32_t run) {
    Bytes32 key, a, b, c, d, pa, pb, pc, pd;
    std::memcpy(&key, keyWindow, 32);
    unsigned i = end;
    for (; i >= 128 + 32; i -= 128) {
        std::uint8_t* p = data + i - 128;
        std::memcpy(&a, p, 32);
        std::memcpy(&b, p + 32, 32);
        std::memcpy(&c, p + 64, 32);
        std::memcpy(&d, p + 96, 32);
        std::memcpy(&pa, p - 4, 32);
        std::memcpy(&pb, p + 28, 32);
        std::memcpy(&pc, p + 60, 32);
        std::memcpy(&pd, p + 92, 32);
        a ^= pa ^ key;
        b ^= pb ^ key;
        c ^= pc ^ key;
        d ^= pd ^ key;
        std::memcpy(p, &a, 32);
        std::memcpy(p + 32, &b, 32);
        std::memcpy(p + 64, &c, 32);
        std::memcpy(p + 96, &d, 32);
    }
    for (; i >= 64; i -= 32) {
        std::uint8_t* p = data + i - 32;
        std::memcpy(&a, p, 32);
        std::memcpy(&pa, p - 4, 32);
        a ^= pa ^ key;
        std::memcpy(p, &a, 32);
    }
    std::uint8_t before[32];
    std::memcpy(before, &run, 4);
    std::memcpy(before + 4, data, 28);
    std::memcpy(&a, data, 32);
    std::memcpy(&pa, before, 32);
    a ^= pa ^ key;
    std::memcpy(data, &a, 32);
}

[[gnu::target("avx2")]] void DescrambleBackwardsAvx2(std::uint8_t* data, unsigned end, const std::uint8_t* keyWindow,
                                                     std::uint32_t run) {
    DescrambleBackwardsBody(data, end, keyWindow, run);
}

void DescrambleBackwardsSse2(std::uint8_t* data, unsigned end, const std::uint8_t* keyWindow, std::uint32_t run) {
    DescrambleBackwardsBody(data, end, keyWindow, run);
}

void DescrambleBackwards(std::uint8_t* data, unsigned end, const std::uint8_t* keyWindow, std::uint32_t run) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        DescrambleBackwardsAvx2(data, end, keyWindow, run);
    } else {
        DescrambleBackwardsSse2(data, end, keyWindow, run);
    }
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "descrambling assumes a little-endian host");

void PackageReader::ResetFields() {
    dataOffset_ = size_ = pathHash_ = contentHash_ = position_ = 0;
    scrambled_ = false;
    std::memset(key_, 0, sizeof key_);
    running_ = 0;
}

bool PackageReader::Open(const char* path) {
    return Open(path, g_PackageSet);
}

bool PackageReader::OpenFromPackage(const std::string& path) {
    return Open(path.c_str(), g_PackageSet);
}

bool PackageReader::Open(const char* path, const PackageSet* set) {
    ResetFields();
    if (path == nullptr) return false;
    if (set == nullptr) {
        if (!FileReader::Open(path)) return false;
        size_ = FileReader::GetSize();
        pathHash_ = HashFilePath(path);
        return true;
    }
    if (const PackageIndexEntry* e = set->Find(path)) {
        Close();
        handle_ = DefaultOpenFile(set->GetPackageName(e->package).c_str());
        DropBuffer();
        if (!g_FileHooks.isValid(handle_)) return false;
        dataOffset_ = e->offset;
        size_ = e->size;
        pathHash_ = e->pathHash;
        contentHash_ = e->contentHash;
        scrambled_ = true;
        for (int w = 0; w < 12; ++w) {
            std::uint32_t neg = 0u - e->key[w % 4];
            std::memcpy(key_ + 4 * w, &neg, 4);
        }
        running_ = Load32(key_);
        FileReader::Seek(static_cast<int>(dataOffset_), 0);
        return true;
    }
    if (!set->IsLooseFileAllowed(path, static_cast<std::uint32_t>(std::strlen(path)))) return false;
    Close();
    handle_ = DefaultOpenFile(path);
    DropBuffer();
    if (!g_FileHooks.isValid(handle_)) return false;
    size_ = FileReader::GetSize();
    pathHash_ = HashFilePath(path);
    FileReader::Seek(0, 0);
    return true;
}

void PackageReader::Descramble(std::uint8_t* data, unsigned n) {
    std::uint32_t run = running_;
    const std::uint32_t pos = position_;
    if (n < 64) {
        // Field-sized reads: front to back, eight bytes at a time; the window stored[p-4..p+3]
        // is the running word and the first half of the stored bytes being replaced.
        unsigned i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t stored = Load64(data + i);
            const std::uint64_t before = static_cast<std::uint64_t>(run) | (stored << 32);
            const std::uint64_t plain = stored ^ Load64(key_ + ((pos + i) & 15)) ^ before;
            std::memcpy(data + i, &plain, 8);
            run = static_cast<std::uint32_t>(stored >> 32);
        }
        for (; i < n; ++i) {
            const std::uint8_t stored = data[i];
            data[i] = static_cast<std::uint8_t>(stored ^ key_[(pos + i) & 15] ^ (run & 0xFF));
            run = (run >> 8) | (static_cast<std::uint32_t>(stored) << 24);
        }
        running_ = run;
        return;
    }
    // Back to front: the bytes after the last whole 32-byte piece, then the pieces.
    running_ = Load32(data + n - 4);
    const unsigned end = n / 32 * 32;
    for (unsigned j = n; j-- > end;) data[j] ^= key_[(pos + j) & 15] ^ data[j - 4];
    DescrambleBackwards(data, end, key_ + (pos & 15), run);
}

bool PackageReader::Read(void* dst, unsigned count) {
    unsigned n = position_ < size_ ? std::min(count, size_ - position_) : 0;
    if (n == 0) {
        readCount_ = 0;
        return false;
    }
    FileReader::Read(dst, n);
    unsigned got = readCount_;  // short only when the package file shrank under us
    if (scrambled_) Descramble(static_cast<std::uint8_t*>(dst), got);
    position_ += got;
    readCount_ = got;
    return got > 0;
}

bool PackageReader::ReadByte(std::uint8_t& out) {
    if (!Read(&out, 1)) return false;
    return true;
}

bool PackageReader::ReadU32(std::uint32_t& out) {
    if (position_ >= size_ || size_ - position_ < 4) {
        readCount_ = 0;
        return false;
    }
    std::uint8_t b[4];
    if (!Read(b, 4) || readCount_ != 4) return false;
    out = Load32(b);
    return true;
}

bool PackageReader::ReadString(std::string& out) {
    std::uint32_t len = 0;
    if (!ReadU32(len)) return false;
    if (len > size_ - position_) {
        readCount_ = 0;
        return false;
    }
    out.resize(len);
    if (len == 0) {
        readCount_ = 0;
        return false;  // as Read of 0 bytes
    }
    return Read(out.data(), len) && readCount_ == len;
}

unsigned PackageReader::Seek(int offset, int origin) {
    std::uint32_t pos;
    switch (origin) {
        case 0:
            pos = static_cast<std::uint32_t>(offset);
            break;
        case 1:
            pos = position_ + static_cast<std::uint32_t>(offset);
            break;
        case 2:
            pos = size_ + static_cast<std::uint32_t>(offset);
            break;
        default:
            return 0xFFFFFFFFu;
    }
    position_ = pos;
    if (!scrambled_) {
        FileReader::Seek(static_cast<int>(pos), 0);
        return pos;
    }
    if (pos >= size_) {
        // Nothing can be read from here; the next Seek rebuilds the running word.
        running_ = 0;
        return pos;
    }
    std::uint8_t b[4] = {};
    if (pos >= 4) {
        FileReader::Seek(static_cast<int>(dataOffset_ + pos - 4), 0);
        FileReader::Read(b, 4);
        running_ = Load32(b);
    } else {
        FileReader::Seek(static_cast<int>(dataOffset_), 0);
        FileReader::Read(b, pos);
        std::uint32_t stored = 0;
        for (std::uint32_t j = 0; j < pos; ++j)
            stored |= static_cast<std::uint32_t>(b[j]) << (8 * (4 - pos + j));
        running_ = (pos == 0 ? Load32(key_) : Load32(key_) >> (8 * pos)) | stored;
    }
    return pos;
}

std::uint32_t PackageReader::GetHash() {
    if (contentHash_ != 0) return contentHash_;
    return FileReader::GetHash();
}

}  // namespace ZQ4
