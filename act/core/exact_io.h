// Exact, bounded reads and writes of act data over an Act::IFileIO. The stream contract counts a
// read that moved one byte as a success; the act readers need all the bytes, so they read through
// these helpers, which fail on a short read. Lengths and counts from a stream are checked against
// the bytes still in it before anything is allocated for them; where a stream cannot tell how much
// is left, data is read in pieces so that memory grows only with bytes that really arrived.
// Values are little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "act/core/file_io.h"

namespace Act {

// Bytes between the read position and the end; nullopt when the stream cannot tell.
std::optional<std::uint64_t> Remaining(IFileIO* io);
// False when the stream says fewer than count records of `size` bytes each are left.
bool MayHold(IFileIO* io, std::uint64_t count, std::uint64_t size);

// All size bytes, or false (a read of 0 bytes is true). A stream that delivers fewer bytes per call
// is read until the bytes are there; one whose position cannot be told is taken at its word.
bool ReadExact(IFileIO* io, void* dst, std::uint32_t size);
bool ReadU8(IFileIO* io, std::uint8_t& v);
bool ReadU32(IFileIO* io, std::uint32_t& v);
// count bytes appended to out; false when they are not all there (out then holds no part of them).
// A length beyond what the stream holds moves the stream to its end, as a read that ran out would,
// so that the reads after it fail too.
bool ReadBytes(IFileIO* io, std::uint32_t count, std::vector<std::uint8_t>& out);
bool ReadBytes(IFileIO* io, std::uint32_t count, std::string& out);
// Moves forward count bytes; false (having moved to the end) when fewer are left. Over a stream
// that cannot tell its size, the bytes are read, so a skip past the end fails there too.
bool Skip(IFileIO* io, std::uint32_t count);

// True when all size bytes were written (0 bytes: true).
bool WriteExact(IFileIO* io, const void* src, std::uint32_t size);
bool WriteU8(IFileIO* io, std::uint8_t v);
bool WriteU32(IFileIO* io, std::uint32_t v);

}  // namespace Act
