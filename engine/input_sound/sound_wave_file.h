// WaveFile: a whole wave file in memory, from the engine's packed form ("ZQWA") or a RIFF WAVE
// file whose chunks come in the strict order "fmt " then "data". Only PCM of 8 or 16 bits and one
// or two channels is accepted, with the samples inside the file.
//
//   packed:  "ZQWA", 1 byte (ignored), 18-byte format, u32 data size, samples
//   RIFF:    "RIFF", u32 (ignored), "WAVE", "fmt ", u32 n, n format bytes (the first 18 are kept),
//            "data", u32 size (not 0), samples
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/byte_source.h"
#include "platform/sound/sound.h"

namespace ZQ4 {

class PackageSet;

struct WaveFile {
    platform::sound::WaveFormat format;
    std::vector<std::uint8_t> data;  // whole frames

    // Opens path through the package reader (set null: a plain file) and parses it.
    bool Load(const std::string& path, const PackageSet* set);
    // The packed form, else (when the magic is not "ZQWA") RIFF from the start of the source.
    bool Parse(ByteSource& source);
    // Each from the current position; false when the source is not that form or is refused.
    bool ParsePacked(ByteSource& source);
    bool ParseRiff(ByteSource& source);
};

}  // namespace ZQ4
