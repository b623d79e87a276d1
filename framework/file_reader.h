// ZQ4::FileReader: the byte reader for files on disk, over the file hooks, with a 64 KB
// read-ahead that callers never see (Tell and Seek count from the logical read position).
// One thread at a time per object; the object is about 64 KB, usually a local.
#pragma once

#include <cstdint>
#include <string>

#include "framework/file_hooks.h"

namespace ZQ4 {

class FileReader {
public:
    static constexpr unsigned kBufferSize = 65536;

    FileReader();
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    virtual bool Open(const std::string& path);
    // Closes a file opened before, then opens path through the open hook.
    virtual bool Open(const char* path);
    virtual void Close();
    // True when all count bytes arrived; GetReadCount tells how many did.
    virtual bool Read(void* dst, unsigned count);
    // origin 0 begin, 1 current, 2 end; returns the new position in the file.
    virtual unsigned Seek(int offset, int origin);
    virtual unsigned GetSize();
    virtual unsigned Tell();
    // FNV-1a of the whole content (0x811C9DC5 when empty); 0 when no file is open. The read
    // position is kept.
    virtual std::uint32_t GetHash();

    unsigned GetReadCount() const { return readCount_; }
    bool IsOpen() const;

protected:
    void DropBuffer() { fill_ = readPos_ = 0; }

    FileHandle handle_;
    unsigned fill_ = 0;
    unsigned readPos_ = 0;
    unsigned readCount_ = 0;
    unsigned char buffer_[kBufferSize];
};

}  // namespace ZQ4
