// Update archives with chosen head fields, for tests of hostile archives.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace updater::test {

inline void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

inline std::string Deflate(const std::string& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(n);
    return out;
}

// Bytes that do not compress: 300000 of them take about 18 input chunks.
inline std::string Noise(std::size_t n) {
    std::string noise;
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    return noise;
}

// A zlib stream that inflates to mebibytes MiB of zeros, made without deflating them all: after a
// full flush, deflate blocks stand alone, so one flushed MiB is repeated. It never ends (no last
// block), which no reader bounded by its raw size ever sees.
inline std::string ZeroBomb(unsigned mebibytes) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string zeros(1u << 20, '\0');
    std::string pieces[2];
    for (std::string& piece : pieces) {
        piece.resize(deflateBound(&z, static_cast<uLong>(zeros.size())) + 64);
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = static_cast<uInt>(piece.size());
        deflate(&z, Z_FULL_FLUSH);
        piece.resize(piece.size() - z.avail_out);
    }
    deflateEnd(&z);
    std::string stream = pieces[0];  // with the zlib header
    for (unsigned i = 1; i < mebibytes; ++i) stream += pieces[1];
    return stream;
}

// One entry's bytes: its head fields, name and stream (packedSize UINT32_MAX: the stream's size).
inline std::string EntryBytes(std::uint32_t rawSize, const std::string& stream, const std::string& name,
                              const std::string& md5 = std::string(32, 'A'), std::uint32_t packedSize = UINT32_MAX) {
    std::string a;
    PutU32(a, rawSize);
    PutU32(a, packedSize == UINT32_MAX ? static_cast<std::uint32_t>(stream.size()) : packedSize);
    a += md5;
    PutU32(a, static_cast<std::uint32_t>(name.size()));
    return a + name + stream;
}

// An archive of one entry with the given head fields over the given stream.
inline std::string OneEntry(std::uint32_t rawSize, const std::string& stream, const std::string& name,
                            std::uint32_t count = 1, std::uint32_t packedSize = UINT32_MAX) {
    std::string a;
    PutU32(a, count);
    return a + EntryBytes(rawSize, stream, name, std::string(32, 'A'), packedSize);
}

}  // namespace updater::test
