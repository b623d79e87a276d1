// stdio-based writers; see file_writer.h.
#include "framework/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "framework/file_hooks.h"
#include "platform/fs/atomic_file.h"

namespace ZQ4 {

FileWriter::~FileWriter() {
    Close();
}

bool FileWriter::Open(const std::string& path) {
    return Open(path.c_str());
}

bool FileWriter::Open(const char* path) {
    if (path == nullptr) return false;
    Close();
    auto os = ToOsPath(path);
    if (!os) return false;
    // The 'e' flag is glibc's request for a close-on-exec descriptor; "w" creates the file or
    // truncates it.
    file_ = std::fopen(os->c_str(), "wbe");
    return file_ != nullptr;
}

void FileWriter::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool FileWriter::Write(const void* src, unsigned count) {
    if (count == 0) {
        writeCount_ = 0;
        return true;
    }
    if (file_ == nullptr) {
        writeCount_ = 0;
        return false;
    }
    // fwrite is given one item of count bytes, so it returns 0 or 1 and the write count is all or
    // nothing; a partial write reports 0.
    writeCount_ = count * static_cast<unsigned>(std::fwrite(src, count, 1, file_));
    return writeCount_ == count;
}

unsigned FileWriter::Seek(int offset, int origin) {
    if (file_ == nullptr) return 0xFFFFFFFFu;
    // An unknown origin moves nothing and returns the current position.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return Tell();
    // As in the read hooks, a start-relative offset is read as unsigned.
    long off = origin == 0 ? static_cast<long>(static_cast<unsigned>(offset)) : offset;
    std::fseek(file_, off, whence);
    return Tell();
}

unsigned FileWriter::Tell() {
    if (file_ == nullptr) return 0xFFFFFFFFu;
    long pos = std::ftell(file_);
    return pos < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(pos);
}

void FileWriter::Adopt(std::FILE* file) {
    Close();
    file_ = file;
}

std::FILE* FileWriter::Release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
}

// Needed because during ~FileWriter the call to Close would reach only FileWriter::Close, which
// would leave the temporary file behind.
AtomicFileWriter::~AtomicFileWriter() {
    Close();
}

bool AtomicFileWriter::Open(const char* path) {
    if (path == nullptr) return false;
    auto os = ToOsPath(path);
    // Closing here discards an earlier uncommitted file even when the new path cannot be
    // converted; OpenOsPath closes it on the other path.
    if (!os) {
        Close();
        return false;
    }
    return OpenOsPath(*os);
}

bool AtomicFileWriter::OpenOsPath(const std::string& osPath, bool ownerOnly) {
    Close();
    std::string temp;
    const int fd = platform::fs::CreateTemporaryBeside(osPath, temp, ownerOnly);
    if (fd < 0) return false;
    std::FILE* file = ::fdopen(fd, "wb");
    // Nothing owns the descriptor or the temporary name yet, so both are released here.
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    Adopt(file);
    // Set after Adopt: Adopt's virtual Close reaches AtomicFileWriter::Close, which would unlink
    // temp_ and clear these fields if they were already set.
    target_ = osPath;
    temp_ = std::move(temp);
    failed_ = false;
    return true;
}

bool AtomicFileWriter::Write(const void* src, unsigned count) {
    const bool ok = FileWriter::Write(src, count);
    // failed_ stays set until the next Open or Close, so one failed write spoils the Commit; a
    // zero-byte write never sets it.
    if (!ok) failed_ = true;
    return ok;
}

void AtomicFileWriter::Close() {
    if (std::FILE* file = Release()) std::fclose(file);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    target_.clear();
    failed_ = false;
}

bool AtomicFileWriter::Commit() {
    // Taking the stream first keeps the Close calls below from closing it a second time.
    std::FILE* file = Release();
    if (file == nullptr) {
        Close();
        return false;
    }
    // The data reaches the disk before the name moves, so a crash leaves the old file or the new
    // one, never a cut one.
    bool ok = !failed_ && std::fflush(file) == 0 && std::ferror(file) == 0 && ::fsync(::fileno(file)) == 0;
    // fclose always runs, even after an earlier failure, so the stream is never leaked.
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(temp_.c_str(), target_.c_str()) == 0;
    // Clearing temp_ after a successful rename stops the Close below from unlinking that name.
    if (ok) temp_.clear();
    Close();
    return ok;
}

bool WriteFileAtomically(const std::string& osPath, const void* bytes, std::size_t size, bool ownerOnly) {
    return platform::fs::WriteFileAtomically(osPath, bytes, size, ownerOnly);
}

}  // namespace ZQ4
