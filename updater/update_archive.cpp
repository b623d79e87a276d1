/*
 * Reads and writes the update archive layout declared in the header, from a file descriptor or
 * from bytes in memory. An ArchiveSource gives positional reads, and UpdateArchiveReader keeps a
 * single offset into it. Callers call ReadCount first, then NextEntry for each entry, and
 * optionally Inflate for the entry just read; NextEntry skips to the end of the previous entry's
 * packed bytes whether or not it was inflated. Counts, name lengths and packed sizes are checked
 * against the source's size before anything relies on them.
 */
#include "updater/update_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs/regular_file.h"
#include "updater/update_crypto.h"

namespace updater {
namespace {

// Owns the descriptor and closes it when destroyed; the size is taken once when the source is
// made, so later growth of the file is not seen.
class FileSource final : public ArchiveSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    std::uint64_t Size() const override { return size_; }
    // pread leaves the file position alone, so reads at any offset don't disturb one another; the
    // loop retries EINTR and fails on an error or on end of file (got 0) before n bytes arrive.
    bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) override {
        auto* p = static_cast<unsigned char*>(dst);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

class MemorySource final : public ArchiveSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) override {
        // Written as n > size - offset so that offset + n cannot overflow: with 10 bytes, offset 8
        // and n 3, 3 > 2 fails, while offset 10 with n 0 succeeds.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::memcpy(dst, bytes_.data() + offset, n);
        return true;
    }

private:
    std::string bytes_;
};

// Little-endian, low byte first: 0x01020304 appends 04 03 02 01, the order ReadU32 reassembles.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

std::unique_ptr<ArchiveSource> OpenArchiveFile(const std::string& path, std::string* error) {
    const int fd = platform::fs::OpenRegularFile(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return OpenArchiveFd(fd, error);
}

// A descriptor that is not a regular file, such as a pipe or directory, is refused because the
// reader needs a fixed size; the descriptor is closed on each failure path.
std::unique_ptr<ArchiveSource> OpenArchiveFd(int fd, std::string* error) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = std::string("cannot open the archive: ") + (fd < 0 ? "no file" : std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<ArchiveSource> ArchiveInMemory(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

// offset_ moves only when all four bytes were read, so a failed read leaves the position
// unchanged.
bool UpdateArchiveReader::ReadU32(std::uint32_t* value) {
    unsigned char b[4];
    if (!source_.ReadAt(offset_, b, 4)) return false;
    offset_ += 4;
    *value = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return true;
}

bool UpdateArchiveReader::ReadCount(std::string* error) {
    // Rewinds to the start, so the count is always read from offset 0 and any earlier entry is
    // forgotten.
    offset_ = 0;
    haveEntry_ = false;
    if (!ReadU32(&count_)) {
        *error = "the archive is too short for its entry count";
        return false;
    }
    // Every entry takes at least its head and one byte of name.
    if (count_ > (source_.Size() - 4) / (kArchiveEntryHeadBytes + 1)) {
        *error = "the archive cannot hold " + std::to_string(count_) + " entries";
        return false;
    }
    return true;
}

bool UpdateArchiveReader::NextEntry(ArchiveEntry* entry, std::string* error) {
    // Skips the previous entry's packed data by its declared size, however much of it Inflate
    // consumed.
    if (haveEntry_) offset_ = dataOffset_ + current_.packedSize;
    haveEntry_ = false;
    ArchiveEntry e;
    char md5[32];
    std::uint32_t nameLength = 0;
    // The || chain runs left to right, so the digest is read at the offset the two sizes have
    // already advanced past.
    if (!ReadU32(&e.rawSize) || !ReadU32(&e.packedSize) || !source_.ReadAt(offset_, md5, 32)) {
        *error = "an entry's head is cut off";
        return false;
    }
    // ReadAt does not move offset_, so the digest and the name are stepped over by hand.
    offset_ += 32;
    if (!ReadU32(&nameLength)) {
        *error = "an entry's head is cut off";
        return false;
    }
    if (nameLength == 0 || nameLength > kMaxArchiveNameBytes) {
        *error = "an entry's name length is " + std::to_string(nameLength);
        return false;
    }
    e.name.resize(nameLength);
    if (!source_.ReadAt(offset_, e.name.data(), nameLength)) {
        *error = "an entry's name is cut off";
        return false;
    }
    offset_ += nameLength;
    // offset_ is at most Size here because the name was read, so the subtraction cannot wrap.
    if (e.packedSize > source_.Size() - offset_) {
        *error = "the packed bytes of " + e.name + " reach past the end of the archive";
        return false;
    }
    e.md5.assign(md5, 32);
    // A copy is kept for Inflate and for the skip on the next call, while the caller's entry gets
    // the moved original.
    current_ = e;
    dataOffset_ = offset_;
    haveEntry_ = true;
    *entry = std::move(e);
    return true;
}

// Reads the packed bytes in chunks of at most kArchiveChunkBytes, feeds each chunk to zlib, and
// drains the output through `sink` in pieces of the same size until the stream ends; packed bytes
// left after the stream's end are ignored.
InflateStatus UpdateArchiveReader::Inflate(const std::function<bool(const unsigned char*, std::size_t)>& sink,
                                           const std::function<bool(std::uint64_t)>& progress,
                                           std::string* error) {
    if (!haveEntry_) {
        *error = "no entry to inflate";
        return InflateStatus::Failed;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *error = "zlib could not start";
        return InflateStatus::Failed;
    }
    std::vector<unsigned char> in(kArchiveChunkBytes);
    std::vector<unsigned char> out(kArchiveChunkBytes);
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    bool ended = false;
    InflateStatus status = InflateStatus::Done;
    while (!ended && status == InflateStatus::Done) {
        // All packed bytes were fed and the stream has not ended; with packedSize 0 this fails on
        // the first pass.
        if (consumed == current_.packedSize) {
            *error = current_.name + ": the stream does not end within its packed bytes";
            status = InflateStatus::Failed;
            break;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(kArchiveChunkBytes, current_.packedSize - consumed));
        if (!source_.ReadAt(dataOffset_ + consumed, in.data(), n)) {
            *error = current_.name + ": the archive cannot be read";
            status = InflateStatus::Failed;
            break;
        }
        consumed += n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t got = out.size() - z.avail_out;
            // Z_BUF_ERROR with no output only means zlib could make no progress with the input it
            // has, and it is handled below as the chunk being used up.
            if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got == 0)) {
                *error = current_.name + ": the stream is corrupt";
                status = InflateStatus::Failed;
                break;
            }
            // produced never passes rawSize, so rawSize - produced cannot wrap; the excess is
            // caught before any of it reaches the sink.
            if (got > current_.rawSize - produced) {
                *error = current_.name + ": inflates to more than its " + std::to_string(current_.rawSize) +
                         " bytes";
                status = InflateStatus::Failed;
                break;
            }
            produced += got;
            if (got > 0 && !sink(out.data(), got)) {
                *error = current_.name + ": the inflated bytes cannot be written";
                status = InflateStatus::Failed;
                break;
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR) break;  // this chunk's input is used up
        } while (z.avail_out == 0 || z.avail_in > 0);
        if (status == InflateStatus::Done && !progress(produced)) status = InflateStatus::Cancelled;
    }
    // Reached on every path after a successful inflateInit, so zlib's state is always released.
    inflateEnd(&z);
    // A stream that ends early fails here: a raw size of 100 with 90 bytes produced is an error.
    if (status == InflateStatus::Done && produced != current_.rawSize) {
        *error = current_.name + ": inflates to " + std::to_string(produced) + " bytes, not " +
                 std::to_string(current_.rawSize);
        status = InflateStatus::Failed;
    }
    return status;
}

// Writes the fields in the order NextEntry reads them. compressBound gives a buffer large enough
// for any input, which is then cut to the size compress2 reports; sizes and the count are stored
// as 32-bit values.
std::string BuildUpdateArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out;
    PutU32(out, static_cast<std::uint32_t>(files.size()));
    for (const auto& [name, contents] : files) {
        uLongf packedSize = compressBound(static_cast<uLong>(contents.size()));
        std::string packed(packedSize, '\0');
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(contents.data()), static_cast<uLong>(contents.size()), 9);
        packed.resize(packedSize);
        PutU32(out, static_cast<std::uint32_t>(contents.size()));
        PutU32(out, static_cast<std::uint32_t>(packed.size()));
        out += Md5Hex(contents);
        PutU32(out, static_cast<std::uint32_t>(name.size()));
        out += name;
        out += packed;
    }
    return out;
}

}  // namespace updater
