// Act::MemoryFileIO: an act stream over bytes in memory, for act data that never touches a file
// (tests, fuzzing, data handed over by the host). It keeps the stream contract of file_io.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "act/core/file_io.h"

namespace Act {

class MemoryFileIO final : public IFileIO {
public:
    // A reader over a copy of bytes.
    static std::unique_ptr<MemoryFileIO> Reader(std::span<const std::uint8_t> bytes);
    // A writer starting empty; Bytes() holds what was written.
    static std::unique_ptr<MemoryFileIO> Writer();

    MemoryFileIO(std::vector<std::uint8_t> bytes, bool writable);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::uint64_t Position() const { return pos_; }
    // Size() answers -1, like a stream that cannot tell its size.
    void HideSize() { sizeKnown_ = false; }
    // Each Read moves at most this many bytes (a stream that delivers data in pieces).
    void SetReadPiece(std::uint32_t bytes) { piece_ = bytes; }

    // All size bytes at once, or false with the position at the end (what an exact read of a
    // stream that runs out leaves). Only for a readable stream that delivers whole reads.
    bool ReadWhole(void* buffer, std::uint32_t size);
    bool DeliversWhole() const { return open_ && !writable_ && piece_ == 0; }
    // Memory streams are not opened by path: false.
    bool Open(const char* path) override;
    bool Read(void* buffer, std::uint32_t size) override;
    bool Write(const void* buffer, std::uint32_t size) override;
    std::uint64_t Seek(std::uint32_t offset, int origin) override;
    void Close() override;
    bool QueryHandle(const std::type_info& type, void** out) override;
    std::int64_t Size() override;

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
    std::uint32_t piece_ = 0;
    bool writable_;
    bool open_ = true;
    bool sizeKnown_ = true;
};

}  // namespace Act
