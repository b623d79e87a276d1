// ZQ4::Ogg: an open Ogg Vorbis stream, decoded to 16-bit signed little-endian PCM. The file is
// read through the package reader (or any byte source) by libvorbisfile's I/O callbacks.
//
// Decoding never runs away on a damaged file: a hole in the data is skipped a bounded number of
// times in a row, any other error ends the read, and what was not decoded is silence.
//
// One thread at a time per object (the streaming core's mutex serialises its users).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/byte_source.h"

namespace ZQ4 {

class PackageSet;

class Ogg {
public:
    Ogg();
    ~Ogg();
    Ogg(const Ogg&) = delete;
    Ogg& operator=(const Ogg&) = delete;

    // Closes an earlier stream first. set null: a plain file on disk.
    bool Open(const std::string& path, const PackageSet* set);
    // The stream owns the source from here on, whether or not it opens.
    bool Open(std::unique_ptr<ByteSource> source);
    void Close();
    bool IsOpen() const;

    int Channels() const;
    long Rate() const;
    // Bytes of the file the stream reads.
    std::uint64_t FileSize() const;
    // Seconds; a negative value when it cannot be told.
    double TimeTotal();
    double TimeTell();
    // False when the stream cannot go there.
    bool TimeSeek(double seconds);

    // Fills `bytes` bytes: decoded samples, then silence after the end or an error. Returns the
    // bytes decoded.
    std::uint32_t Decode(void* destination, std::uint32_t bytes);
    // As Decode, but the stream loops: past loopEnd it goes on at loopStart plus the excess, and
    // at the end of the stream from loopStart (the start without loop points).
    std::uint32_t DecodeLooped(void* destination, std::uint32_t bytes, double loopEnd, double loopStart);

    // Reads of at most this many bytes each.
    static constexpr std::uint32_t kReadBytes = 4096;
    // Holes skipped in a row before a read gives up.
    static constexpr int kMaxHoles = 32;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ZQ4
