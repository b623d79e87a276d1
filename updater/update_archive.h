// Update archives: a count, then per file its raw and packed sizes, its MD5 digest as 32 upper-case
// hexadecimal digits, its name, and its zlib stream. Read as a stream, 16384 bytes in and out at a
// time, every count, length and size checked against the bytes there.
//
// Layout (little-endian u32s):   count | entry...
//   entry: rawSize | packedSize | md5[32] | nameLength | name[nameLength] | zlib[packedSize]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace updater {

inline constexpr std::uint32_t kMaxArchiveNameBytes = 4096;
inline constexpr std::size_t kArchiveChunkBytes = 16384;
inline constexpr std::uint64_t kArchiveEntryHeadBytes = 44;

struct ArchiveEntry {
    std::uint32_t rawSize = 0;
    std::uint32_t packedSize = 0;
    std::string md5;   // 32 characters as stored
    std::string name;  // as stored, relative to the program folder (checked by the caller)
};

// Where archive bytes come from.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly n bytes from offset, or false.
    virtual bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) = 0;
};

// A regular file opened for reading (null, with a reason, when it cannot be).
std::unique_ptr<ArchiveSource> OpenArchiveFile(const std::string& path, std::string* error);
// The same over an open descriptor, which the source then owns (closed also on failure).
std::unique_ptr<ArchiveSource> OpenArchiveFd(int fd, std::string* error);
std::unique_ptr<ArchiveSource> ArchiveInMemory(std::string bytes);

enum class InflateStatus { Done, Cancelled, Failed };

class UpdateArchiveReader {
public:
    explicit UpdateArchiveReader(ArchiveSource& source) : source_(source) {}

    // The entry count; false when the file cannot hold that many entries.
    bool ReadCount(std::string* error);
    std::uint32_t Count() const { return count_; }

    // The next entry's head; false (with a reason) when it is cut, its name is empty or longer than
    // kMaxArchiveNameBytes, or its packed bytes reach past the end of the file.
    bool NextEntry(ArchiveEntry* entry, std::string* error);

    // Inflates the entry NextEntry read. `sink` takes the output in pieces (false fails the entry);
    // after each input chunk `progress` gets the bytes inflated so far and returns false to cancel.
    // Fails once the output would pass the raw size, on a zlib error, and when the stream ends short
    // of the raw size or does not end within its packed bytes. The reader then stands at the next
    // entry, whatever the stream left unread.
    InflateStatus Inflate(const std::function<bool(const unsigned char*, std::size_t)>& sink,
                          const std::function<bool(std::uint64_t)>& progress, std::string* error);

private:
    bool ReadU32(std::uint32_t* value);

    ArchiveSource& source_;
    std::uint64_t offset_ = 0;
    std::uint32_t count_ = 0;
    ArchiveEntry current_;
    std::uint64_t dataOffset_ = 0;
    bool haveEntry_ = false;
};

// An archive of the files (name, contents), each deflated, with upper-case MD5 digests.
std::string BuildUpdateArchive(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace updater
