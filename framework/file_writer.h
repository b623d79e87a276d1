// ZQ4::FileWriter: the plain file writer (stdio streams, not the hooks). Paths are CP932 like
// the reader's and are converted the same way. One thread at a time per object.
#pragma once

#include <cstdio>
#include <string>

namespace ZQ4 {

class FileWriter {
public:
    FileWriter() = default;
    virtual ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    virtual bool Open(const std::string& path);
    // Creates or truncates; closes a stream opened before. False for a missing directory.
    virtual bool Open(const char* path);
    virtual void Close();
    // True when all count bytes were written (a write of 0 bytes is true).
    virtual bool Write(const void* src, unsigned count);
    virtual unsigned Seek(int offset, int origin);
    virtual unsigned Tell();

    unsigned GetWriteCount() const { return writeCount_; }

private:
    std::FILE* file_ = nullptr;
    unsigned writeCount_ = 0;
};

}  // namespace ZQ4
