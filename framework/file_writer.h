// ZQ4::FileWriter: the plain file writer (stdio streams, not the hooks). Paths are CP932 like
// the reader's and are converted the same way. One thread at a time per object.
//
// ZQ4::AtomicFileWriter: the writer of every file a user keeps (save data, CSV, screenshots, tool
// outputs). The bytes go to a temporary file in the target's folder, and Commit puts it in the
// target's place only when everything was written, so a failed save never destroys the file it
// was about to replace.
#pragma once

#include <cstddef>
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

protected:
    // Takes over a stream (closing the one held before); Release hands it back without closing.
    void Adopt(std::FILE* file);
    std::FILE* Release();

private:
    std::FILE* file_ = nullptr;
    unsigned writeCount_ = 0;
};

// Open makes a new temporary file beside the target; Commit flushes it to disk and renames it over
// the target (which then has the old file's permissions, or the usual ones for a new file). Close,
// a new Open, or destruction without a successful Commit removes the temporary file and leaves the
// target as it was.
class AtomicFileWriter final : public FileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter() override;

    using FileWriter::Open;
    // A CP932 path, found as FileWriter finds it. False when the folder does not exist or cannot
    // take a new file.
    bool Open(const char* path) override;
    // A path handed to the OS as it is (UTF-8): command-line paths of the tools. With ownerOnly the
    // file is readable and writable by its owner alone from its creation (private keys), whatever
    // the target had.
    bool OpenOsPath(const std::string& osPath, bool ownerOnly = false);
    bool Write(const void* src, unsigned count) override;
    // Abandons the file: the target stays as it was.
    void Close() override;
    // True when every write succeeded and the file now stands at the target. On false the target is
    // unchanged and the temporary file is gone. The writer is closed either way.
    bool Commit();

private:
    std::string target_;
    std::string temp_;
    bool failed_ = false;
};

// The whole file at osPath (UTF-8) becomes bytes, or stays as it was (false).
bool WriteFileAtomically(const std::string& osPath, const void* bytes, std::size_t size,
                         bool ownerOnly = false);

}  // namespace ZQ4
