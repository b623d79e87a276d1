// The wave file parsers.
#include "engine/input_sound/sound_wave_file.h"

#include <cstring>

#include "framework/binary_reader.h"
#include "framework/package_reader.h"
#include "framework/package_reader_source.h"

namespace ZQ4 {

namespace {

// The tag array includes the string's terminator; only its first four bytes are compared.
bool Tag(BinaryReader& r, const char (&tag)[5]) {
    char got[4];
    return r.Bytes(got, 4) && std::memcmp(got, tag, 4) == 0;
}

// The format record's fields from its stored bytes (shorter records leave the rest 0).
platform::sound::WaveFormat FormatFrom(const std::uint8_t (&b)[18]) {
    platform::sound::WaveFormat f;
    f.formatTag = LoadU16(b);
    f.channels = LoadU16(b + 2);
    f.samplesPerSec = LoadU32(b + 4);
    f.avgBytesPerSec = LoadU32(b + 8);
    f.blockAlign = LoadU16(b + 12);
    f.bitsPerSample = LoadU16(b + 14);
    f.cbSize = LoadU16(b + 16);
    return f;
}

// The samples after a checked format: the size must be inside the file; a trailing part frame
// is dropped.
bool ReadSamples(BinaryReader& r, const platform::sound::WaveFormat& format, std::uint32_t size,
                 std::vector<std::uint8_t>& out) {
    // The format must pass IsPlayable and the size must be nonzero and within the largest buffer
    // allowed.
    if (!platform::sound::IsPlayable(format) || size == 0 || size > platform::sound::kMaxBufferBytes)
        return false;
    // The size is checked against the bytes left in the source before anything is allocated.
    if (!r.Fits(size, 1)) return false;
    // Example: block align 4 and size 1003 keep 1000 bytes; a size below one block leaves 0 and
    // fails.
    const std::uint32_t whole = size - size % format.blockAlign;
    if (whole == 0) return false;
    out.resize(whole);
    return r.Bytes(out.data(), whole);
}

}  // namespace

bool WaveFile::ParsePacked(ByteSource& source) {
    BinaryReader r(source);
    if (!Tag(r, "ZQWA")) return false;
    // The byte after the tag is skipped unread.
    r.U8();
    std::uint8_t fmt[18] = {};
    if (!r.Bytes(fmt, sizeof fmt)) return false;
    format = FormatFrom(fmt);
    const std::uint32_t size = r.U32();
    // Ok covers the size read; a short read fails here before the samples are read.
    return r.Ok() && ReadSamples(r, format, size, data);
}

bool WaveFile::ParseRiff(ByteSource& source) {
    BinaryReader r(source);
    if (!Tag(r, "RIFF")) return false;
    // The RIFF size is ignored.
    r.U32();
    // The format chunk must directly follow the WAVE tag, and the data chunk must directly follow
    // the format chunk; any chunk in between fails the parse.
    if (!Tag(r, "WAVE") || !Tag(r, "fmt ")) return false;
    const std::uint32_t n = r.U32();
    std::uint8_t fmt[18] = {};
    // At most 18 bytes are read; a 16-byte record leaves cbSize 0 from the zeroed array.
    if (!r.Bytes(fmt, n > 17 ? 18 : n)) return false;
    // Extra record bytes beyond 18 are skipped so the next read starts at the following chunk.
    if (n > 18 && !r.Skip(n - 18)) return false;
    format = FormatFrom(fmt);
    if (!Tag(r, "data")) return false;
    const std::uint32_t size = r.U32();
    return r.Ok() && ReadSamples(r, format, size, data);
}

bool WaveFile::Parse(ByteSource& source) {
    const std::uint64_t start = source.Tell();
    char magic[4] = {};
    // Only a peek: the source is rewound below, so each parser reads from its own tag on.
    const bool packed = source.ReadExact(magic, 4) && std::memcmp(magic, "ZQWA", 4) == 0;
    if (!source.SeekTo(start)) return false;
    return packed ? ParsePacked(source) : ParseRiff(source);
}

bool WaveFile::Load(const std::string& path, const PackageSet* set) {
    PackageReader reader;
    if (!reader.Open(path.c_str(), set)) return false;
    PackageReaderSource source(reader);
    const bool ok = Parse(source);
    // The reader is closed whether or not the parse succeeded.
    reader.Close();
    return ok;
}

}  // namespace ZQ4
