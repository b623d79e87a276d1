// Buffered reads over the file hooks; see file_reader.h.
#include "framework/file_reader.h"

#include <cstring>

#include "framework/path_hash.h"

namespace ZQ4 {

// Starts with the hook's invalid handle, so Close and the destructor do nothing until Open
// succeeds.
FileReader::FileReader() : handle_(g_FileHooks.invalidHandle()) {}

FileReader::~FileReader() {
    if (g_FileHooks.isValid(handle_)) g_FileHooks.close(handle_);
}

bool FileReader::IsOpen() const {
    return g_FileHooks.isValid(handle_);
}

bool FileReader::Open(const std::string& path) {
    return Open(path.c_str());
}

bool FileReader::Open(const char* path) {
    if (path == nullptr) return false;
    Close();  // a re-open must not leak the earlier handle
    handle_ = g_FileHooks.open(path);
    // Discards read-ahead left from the previous file so it is not served from the new one.
    DropBuffer();
    readCount_ = 0;
    return g_FileHooks.isValid(handle_);
}

void FileReader::Close() {
    if (g_FileHooks.isValid(handle_)) {
        g_FileHooks.close(handle_);
        handle_ = g_FileHooks.invalidHandle();
    }
}

bool FileReader::Read(void* dst, unsigned count) {
    if (!g_FileHooks.isValid(handle_)) {  // never hand a hook a handle it did not make
        readCount_ = 0;
        return count == 0;
    }
    auto* out = static_cast<unsigned char*>(dst);
    // Served from the buffer alone. For example, with fill_ 100 and readPos_ 40, a read of 50
    // copies bytes 40 to 89 and leaves readPos_ at 90.
    if (count <= fill_ - readPos_) {
        std::memcpy(out, buffer_ + readPos_, count);
        readPos_ += count;
        readCount_ = count;
        return true;
    }
    // Otherwise the a buffered bytes go out first and r bytes remain. Example: fill_ 100, readPos_
    // 90, count 30 gives a = 10 and r = 20.
    unsigned a = fill_ - readPos_;
    std::memcpy(out, buffer_ + readPos_, a);
    unsigned r = count - a;
    // A remainder of 64 KB or more goes straight into dst, bypassing the buffer. Success is judged
    // by the byte count, not by the hook's return value.
    if (r >= kBufferSize) {
        unsigned got = 0;
        g_FileHooks.read(handle_, out + a, r, &got);
        readCount_ = got + a;
        DropBuffer();
        return readCount_ == count;
    }
    unsigned got = 0;
    g_FileHooks.read(handle_, buffer_, kBufferSize, &got);
    fill_ = got;
    // A refill shorter than r is a short read: everything delivered is copied, and readPos_ =
    // fill_ leaves the buffer empty.
    if (fill_ < r) {
        std::memcpy(out + a, buffer_, fill_);
        readCount_ = a + fill_;
        readPos_ = fill_;
        return false;
    }
    std::memcpy(out + a, buffer_, r);
    readPos_ = r;
    readCount_ = count;
    return true;
}

unsigned FileReader::Seek(int offset, int origin) {
    if (origin < 0 || origin > 2) return 0;  // keeps the read-ahead, so the position stays put
    if (!g_FileHooks.isValid(handle_)) return 0xFFFFFFFFu;
    unsigned ahead = fill_ - readPos_;
    DropBuffer();
    // The OS position is ahead of the logical one by the unread bytes. With logical position 90
    // and 10 bytes buffered, Seek(5, 1) asks the OS for -5 from 100, which gives 95.
    if (origin == 1) offset -= static_cast<int>(ahead);  // count from the logical position
    return g_FileHooks.seek(handle_, offset, origin);
}

unsigned FileReader::GetSize() {
    return g_FileHooks.isValid(handle_) ? g_FileHooks.size(handle_) : 0;
}

unsigned FileReader::Tell() {
    if (!g_FileHooks.isValid(handle_)) return 0;
    // Subtracts the unread read-ahead from the OS position to give the logical position.
    return g_FileHooks.tell(handle_) - (fill_ - readPos_);
}

std::uint32_t FileReader::GetHash() {
    if (!g_FileHooks.isValid(handle_)) return 0;
    unsigned pos = Tell();
    // Seek drops the buffer, so the hash always starts from the first byte of the file.
    Seek(0, 0);
    std::uint32_t hash = kFnvOffsetBasis;
    unsigned char chunk[1024];
    while (true) {
        Read(chunk, sizeof chunk);
        // The loop ends on the first read that delivers nothing, whether at end of file or on an
        // error; a short read still hashes the bytes it brought.
        if (readCount_ == 0) break;
        for (unsigned i = 0; i < readCount_; ++i) hash = (hash ^ chunk[i]) * kFnvPrime;
    }
    // Origin 0 reads the offset as unsigned, so casting positions above INT_MAX through int still
    // lands on the right place.
    Seek(static_cast<int>(pos), 0);
    return hash;
}

}  // namespace ZQ4
