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

// Sixteen bytes as one vector (SSE2 on x86-64); loads and stores at any alignment.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 LoadBytes16(const std::uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}

void StoreBytes16(std::uint8_t* p, Bytes16 v) {
    std::memcpy(p, &v, 16);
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
        for (int w = 0; w < 8; ++w) {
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
    // Back to front, so the four stored bytes before each position are still in place when they
    // are needed: the bytes after a 16-byte piece are the only ones already replaced.
    running_ = Load32(data + n - 4);
    const unsigned pieces = n / 16;
    for (unsigned j = n; j-- > pieces * 16;) data[j] ^= key_[(pos + j) & 15] ^ data[j - 4];
    // Pieces start at multiples of 16 from the position, so all of them see the same key window.
    const Bytes16 key = LoadBytes16(key_ + (pos & 15));
    unsigned i = pieces * 16;
    for (; i >= 64 + 16; i -= 64) {
        std::uint8_t* p = data + i - 64;
        const Bytes16 a = LoadBytes16(p) ^ LoadBytes16(p - 4) ^ key;
        const Bytes16 b = LoadBytes16(p + 16) ^ LoadBytes16(p + 12) ^ key;
        const Bytes16 c = LoadBytes16(p + 32) ^ LoadBytes16(p + 28) ^ key;
        const Bytes16 d = LoadBytes16(p + 48) ^ LoadBytes16(p + 44) ^ key;
        StoreBytes16(p, a);
        StoreBytes16(p + 16, b);
        StoreBytes16(p + 32, c);
        StoreBytes16(p + 48, d);
    }
    for (; i >= 32; i -= 16) {
        std::uint8_t* p = data + i - 16;
        StoreBytes16(p, LoadBytes16(p) ^ LoadBytes16(p - 4) ^ key);
    }
    // The first piece's four earlier bytes are the running word of the previous read.
    std::uint8_t before[16];
    std::memcpy(before, &run, 4);
    std::memcpy(before + 4, data, 12);
    StoreBytes16(data, LoadBytes16(data) ^ LoadBytes16(before) ^ key);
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
