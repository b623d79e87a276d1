// ZQ4::PackageReader: the reader for game data. A path is read from the mounted packages when the
// index holds it (descrambled on the fly, at any position), else from disk when the loose-file
// whitelist allows it. Reads and seeks never reach past the file: bytes of the next file in the
// package are never returned. One thread at a time per object.
#pragma once

#include <cstdint>
#include <string>

#include "framework/file_reader.h"

namespace ZQ4 {

class PackageSet;

class PackageReader : public FileReader {
public:
    using FileReader::Open;

    // Through g_PackageSet. While no set is published (tools, tests) this is the plain disk
    // open of a null set; the game publishes its set before any script runs.
    bool Open(const char* path) override;
    // With a null set: any file on disk, read unchanged, whitelisted or not.
    bool Open(const char* path, const PackageSet* set);
    // Delivers what is left of the file: a read that crosses the end is true with the shorter
    // read count; a read at or past the end, or of 0 bytes, is false with read count 0.
    bool Read(void* dst, unsigned count) override;
    // origin 0 begin, 1 current, 2 end; not clamped. 0xFFFFFFFF for another origin.
    unsigned Seek(int offset, int origin) override;
    unsigned GetSize() override { return size_; }
    unsigned Tell() override { return position_; }
    // The recorded content hash, else FNV-1a of the descrambled content.
    std::uint32_t GetHash() override;
    virtual bool OpenFromPackage(const std::string& path);
    virtual std::uint32_t GetPathHash() { return pathHash_; }

    // Four bytes as one little-endian word; false unless four whole bytes of the file remain.
    bool ReadU32(std::uint32_t& out);
    // A ReadU32 length, then that many bytes; false when the length exceeds what is left.
    bool ReadString(std::string& out);
    // One byte; false at the end of the file.
    bool ReadByte(std::uint8_t& out);

private:
    void Descramble(std::uint8_t* data, unsigned n);
    void ResetFields();

    std::uint32_t dataOffset_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t pathHash_ = 0;
    std::uint32_t contentHash_ = 0;
    std::uint32_t position_ = 0;
    bool scrambled_ = false;
    // Negated key words, little-endian, repeated so a 32-byte window at any offset 0..15 fits.
    std::uint8_t key_[48] = {};
    // The four stored bytes before the position, oldest in the low byte.
    std::uint32_t running_ = 0;
};

}  // namespace ZQ4
