// The default act streams over POSIX descriptors, the factories and the open functions.
#include "act/core/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "framework/file_hooks.h"
#include "framework/file_writer.h"
#include "platform/fs/atomic_file.h"

namespace Act {

namespace {

// Only a regular file passes; a failed fstat also counts as not regular, so directories, pipes and
// devices are refused by both open functions.
bool IsRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Non-blocking flock: a lock held elsewhere fails at once instead of waiting, and only an
// interrupted call (EINTR) is retried.
bool TryLock(int fd, int operation) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

// The Descriptor takes fd even when it is negative; get() then returns that value and valid() is
// false.
shared_handle::shared_handle(int fd) : fd_(std::make_shared<Descriptor>(fd)) {}

// Runs when the last copy of the handle is dropped, so every copy shares one descriptor.
shared_handle::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

// Loops until size bytes arrived, end of file or an error, retrying EINTR. The count may be short:
// asking 10 with 4 left returns 4, and 0 means nothing moved.
std::uint32_t file_handle::Read(void* buffer, std::uint32_t size) {
    const int fd = get();
    if (fd < 0 || buffer == nullptr) return 0;
    std::uint32_t total = 0;
    while (total < size) {
        const ssize_t r = ::read(fd, static_cast<char*>(buffer) + total, size - total);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += static_cast<std::uint32_t>(r);
    }
    return total;
}

// Same loop as Read; a short count is left for the caller to judge.
std::uint32_t file_handle::Write(const void* buffer, std::uint32_t size) {
    const int fd = get();
    if (fd < 0 || buffer == nullptr) return 0;
    std::uint32_t total = 0;
    while (total < size) {
        const ssize_t r = ::write(fd, static_cast<const char*>(buffer) + total, size - total);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += static_cast<std::uint32_t>(r);
    }
    return total;
}

// A method above 2 is refused before being mapped to SEEK_SET, SEEK_CUR or SEEK_END.
std::int64_t file_handle::Seek(std::int64_t distance, std::uint32_t method) {
    const int fd = get();
    if (fd < 0 || method > 2) return -1;
    const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd, static_cast<off_t>(distance), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t file_handle::Tell() {
    return Seek(0, 1);
}

std::int64_t file_handle::Size() {
    const int fd = get();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

namespace {

// The unsigned offset is widened without sign, so a relative seek can only move forward. A
// negative origin fails here, before its cast to unsigned turns it into a large method; the
// handle's -1 becomes kSeekFailed.
std::uint64_t SeekHandle(file_handle& handle, std::uint32_t offset, int origin) {
    if (origin < 0) return kSeekFailed;
    const std::int64_t r = handle.Seek(static_cast<std::int64_t>(offset), static_cast<std::uint32_t>(origin));
    return r < 0 ? kSeekFailed : static_cast<std::uint64_t>(r);
}

// typeid of the polymorphic handle gives its dynamic type, so only an exact match succeeds; asking
// for shared_handle fails.
bool QueryFileHandle(file_handle& handle, const std::type_info& type, void** out) {
    if (out == nullptr || typeid(handle) != type) return false;
    *out = &handle;
    return true;
}

}  // namespace

// ---- reader ----

FileIO_DefaultReader::~FileIO_DefaultReader() = default;

// The old handle is dropped first, so a failed reopen leaves the reader closed, not on the
// previous file.
bool FileIO_DefaultReader::Open(const char* path) {
    handle_ = file_handle();
    const std::optional<std::string> os = ZQ4::ToOsPath(path);
    if (!os) return false;
    const int fd = ::open(os->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The shared lock fails while a default writer holds the exclusive one, so a reader never
    // opens a file being replaced.
    if (!IsRegularFile(fd) || !TryLock(fd, LOCK_SH)) {
        ::close(fd);
        return false;
    }
    handle_ = file_handle(fd);
    return true;
}

// A short read still counts as success when one byte moved; ReadExact asks again for the rest.
bool FileIO_DefaultReader::Read(void* buffer, std::uint32_t size) {
    return size != 0 && handle_.Read(buffer, size) != 0;
}

bool FileIO_DefaultReader::Write(const void*, std::uint32_t) {
    return false;
}

std::uint64_t FileIO_DefaultReader::Seek(std::uint32_t offset, int origin) {
    return SeekHandle(handle_, offset, origin);
}

void FileIO_DefaultReader::Close() {
    handle_ = file_handle();
}

bool FileIO_DefaultReader::QueryHandle(const std::type_info& type, void** out) {
    return QueryFileHandle(handle_, type, out);
}

std::int64_t FileIO_DefaultReader::Size() {
    return handle_.Size();
}

// ---- writer ----

FileIO_DefaultWriter::~FileIO_DefaultWriter() {
    Finish(true);
}

bool FileIO_DefaultWriter::Open(const char* path) {
    // An open writer is committed before it is reused for another path.
    Finish(true);
    const std::optional<std::string> os = ZQ4::ToOsPath(path);
    if (!os) return false;
    // The target itself is opened only to hold the lock; a missing one is created empty, so that a
    // second writer of a new file is refused too, and removed again if nothing replaces it.
    bool created = true;
    // O_EXCL tells whether this call created the target; on EEXIST the existing file is opened
    // instead.
    int lockFd = ::open(os->c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (lockFd < 0 && errno == EEXIST) {
        created = false;
        lockFd = ::open(os->c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (lockFd < 0) return false;
    // Undoes only what this call did: the empty target is removed only if it was created here.
    auto refuse = [&] {
        ::close(lockFd);
        if (created) ::unlink(os->c_str());
        return false;
    };
    if (!IsRegularFile(lockFd) || !TryLock(lockFd, LOCK_EX)) return refuse();
    std::string temp;
    const int fd = platform::fs::CreateTemporaryBeside(*os, temp);
    if (fd < 0) return refuse();
    // State is assigned only after every step succeeded, so a refused Open leaves the writer
    // empty.
    handle_ = file_handle(fd);
    targetLock_ = shared_handle(lockFd);
    target_ = *os;
    temp_ = std::move(temp);
    createdTarget_ = created;
    failed_ = false;
    return true;
}

bool FileIO_DefaultWriter::Read(void*, std::uint32_t) {
    return false;
}

// A short write marks the writer failed, so Finish drops the temporary; the result still follows
// the contract of at least one byte.
bool FileIO_DefaultWriter::Write(const void* buffer, std::uint32_t size) {
    if (size == 0) return false;
    const std::uint32_t n = handle_.Write(buffer, size);
    if (n != size) failed_ = true;
    return n != 0;
}

std::uint64_t FileIO_DefaultWriter::Seek(std::uint32_t offset, int origin) {
    return SeekHandle(handle_, offset, origin);
}

void FileIO_DefaultWriter::Close() {
    Finish(true);
}

bool FileIO_DefaultWriter::QueryHandle(const std::type_info& type, void** out) {
    return QueryFileHandle(handle_, type, out);
}

std::int64_t FileIO_DefaultWriter::Size() {
    return handle_.Size();
}

// Without a temporary, only the fields are reset. Any of keep false, an earlier short write, a
// missing handle, a failed fsync or a failed rename removes the temporary, and also the target
// when Open created it empty.
void FileIO_DefaultWriter::Finish(bool keep) {
    if (!temp_.empty()) {
        // The data reaches the disk before the name moves: a crash leaves the old file or the new.
        bool ok = keep && !failed_ && handle_.valid() && ::fsync(handle_.get()) == 0;
        ok = ok && std::rename(temp_.c_str(), target_.c_str()) == 0;
        if (!ok) {
            ::unlink(temp_.c_str());
            if (createdTarget_) ::unlink(target_.c_str());
        }
    }
    // Emptying temp_ makes a second Finish (Close, then the destructor) do nothing.
    handle_ = file_handle();
    targetLock_.reset();
    target_.clear();
    temp_.clear();
    createdTarget_ = false;
    failed_ = false;
}

// ---- factories and open functions ----

FileIOFactory& GetReaderFactory() {
    // A function-local static, built on first use.
    static FileIOFactory factory;
    return factory;
}

FileIOFactory& GetWriterFactory() {
    static FileIOFactory factory;
    return factory;
}

void SetFileIOFactories(FileIOFactory reader, FileIOFactory writer) {
    GetReaderFactory() = std::move(reader);
    GetWriterFactory() = std::move(writer);
}

namespace {

// Nothing is thrown to callers: a factory or an allocation that throws gives null.
template <class Default>
IFileIO* OpenWith(const FileIOFactory& factory, const char* path) {
    // A factory's result is returned as it is, null included, with no fall-back to the default
    // stream. The unique_ptr destroys a default stream whose Open failed and is released only on
    // success.
    try {
        if (factory) return factory(path);
        auto stream = std::make_unique<Default>();
        if (!stream->Open(path)) return nullptr;
        return stream.release();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

IFileIO* OpenFileReader(const char* path) {
    return OpenWith<FileIO_DefaultReader>(GetReaderFactory(), path);
}

IFileIO* OpenFileWriter(const char* path) {
    return OpenWith<FileIO_DefaultWriter>(GetWriterFactory(), path);
}

}  // namespace Act
