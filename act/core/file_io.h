// Act::IFileIO: the byte stream every read and write of the act library goes through, the two
// open functions, the host's stream factories, and the default streams over plain files.
//
// Stream contract (host factories and plug-ins rely on it, so it stays exactly this):
//   Read / Write   true when at least one byte moved; a reader's Write and a writer's Read are
//                  false; a call of 0 bytes is false. Use ReadExact (exact_io.h) for data.
//   Seek           origin 0 start, 1 current, 2 end; the offset is unsigned (zero-extended), so a
//                  relative seek only moves forward; returns the new position, kSeekFailed when
//                  the stream cannot move.
//   QueryHandle    true, with *out = the stream's inner handle object, when that object is
//                  exactly of dynamic type `type`; otherwise false and *out untouched.
//   Size           the file's size in bytes, -1 when it cannot be told.
//
// Default streams (no factory installed): paths are CP932 with '\' or '/', converted to the OS's
// names at the boundary (ZQ4::ToOsPath: relative paths start from the program folder, names under
// it match whatever their case). Readers share a file with each other; a writer shares nothing:
// while a default writer holds a file every further default open of it fails, and a writer cannot
// open a file a default reader holds (advisory flock locks, so only these streams see them).
// A default writer writes a temporary file beside the target and puts it in the target's place
// when it is closed (Close or destruction), unless a write failed: then the target stays as it
// was. Until then the target keeps its old bytes.
//
// Threads: the factories are installed during start-up, before any act file is opened, and only
// read afterwards. A stream belongs to one user at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace Act {

inline constexpr std::uint64_t kSeekFailed = ~std::uint64_t{0};

class IFileIO {
public:
    virtual ~IFileIO() = default;
    virtual bool Open(const char* path) = 0;
    virtual bool Read(void* buffer, std::uint32_t size) = 0;
    virtual bool Write(const void* buffer, std::uint32_t size) = 0;
    virtual std::uint64_t Seek(std::uint32_t offset, int origin) = 0;
    virtual void Close() = 0;
    virtual bool QueryHandle(const std::type_info& type, void** out) = 0;
    virtual std::int64_t Size() = 0;
};

// Streams handed out by the open functions and the factories are owned by the caller.
using FileIOPtr = std::unique_ptr<IFileIO>;

// A file descriptor shared by copies; the last owner closes it. Empty: no descriptor.
class shared_handle {
public:
    shared_handle() = default;
    // Takes over fd (a negative fd makes an invalid handle).
    explicit shared_handle(int fd);

    // The descriptor, -1 when empty or invalid.
    int get() const { return fd_ ? fd_->fd : -1; }
    bool valid() const { return get() >= 0; }
    void reset() { fd_.reset(); }
    long use_count() const { return fd_.use_count(); }

private:
    struct Descriptor {
        explicit Descriptor(int d) : fd(d) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int fd;
    };
    std::shared_ptr<Descriptor> fd_;
};

// The inner handle object of the default streams: a shared descriptor with the file operations.
// Plug-ins reach it through QueryHandle(typeid(Act::file_handle), ...).
class file_handle : public shared_handle {
public:
    enum class Mode { Read, Write };

    file_handle() = default;
    using shared_handle::shared_handle;
    virtual ~file_handle() = default;

    // Bytes moved; 0 on failure or without a descriptor.
    virtual std::uint32_t Read(void* buffer, std::uint32_t size);
    virtual std::uint32_t Write(const void* buffer, std::uint32_t size);
    // method 0 start, 1 current, 2 end; the new position, -1 on failure.
    virtual std::int64_t Seek(std::int64_t distance, std::uint32_t method);
    virtual std::int64_t Tell();
    virtual std::int64_t Size();
};

// Default reader over a plain file (opened read-only, shared with other readers).
class FileIO_DefaultReader final : public IFileIO {
public:
    ~FileIO_DefaultReader() override;
    bool Open(const char* path) override;
    bool Read(void* buffer, std::uint32_t size) override;
    bool Write(const void* buffer, std::uint32_t size) override;
    std::uint64_t Seek(std::uint32_t offset, int origin) override;
    void Close() override;
    bool QueryHandle(const std::type_info& type, void** out) override;
    std::int64_t Size() override;

private:
    file_handle handle_;
};

// Default writer: creates or replaces a file (see the header comment on when the target changes).
class FileIO_DefaultWriter final : public IFileIO {
public:
    ~FileIO_DefaultWriter() override;
    bool Open(const char* path) override;
    bool Read(void* buffer, std::uint32_t size) override;
    bool Write(const void* buffer, std::uint32_t size) override;
    std::uint64_t Seek(std::uint32_t offset, int origin) override;
    // Puts the written file in the target's place (or, after a failed write, drops it).
    void Close() override;
    bool QueryHandle(const std::type_info& type, void** out) override;
    std::int64_t Size() override;

private:
    void Finish(bool keep);

    file_handle handle_;        // the temporary file the bytes go to
    shared_handle targetLock_;  // the target, locked while the writer holds it
    std::string target_;
    std::string temp_;
    bool createdTarget_ = false;
    bool failed_ = false;
};

// A factory receives the path exactly as the caller passed it and returns a new stream already open
// on it, or null when the file cannot be opened.
using FileIOFactory = std::function<IFileIO*(const char* path)>;

// The installed factory's stream (null is final: no fall-back), else an open default stream, else
// null. The caller owns the result.
IFileIO* OpenFileReader(const char* path);
IFileIO* OpenFileWriter(const char* path);

// Installs both factories (reader first); an empty function brings the default stream back.
void SetFileIOFactories(FileIOFactory reader, FileIOFactory writer);
// The installed factories themselves (the plug-in loader hands copies to plug-ins).
FileIOFactory& GetReaderFactory();
FileIOFactory& GetWriterFactory();

}  // namespace Act
