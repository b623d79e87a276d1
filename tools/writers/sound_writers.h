// Writers of the sound files the engine reads: RIFF WAVE, the packed wave form "ZQWA", loop files
// (".sfl": a RIFF WAVE with a cue chunk and an associated-data list) and Ogg Vorbis (libvorbisenc),
// and the synthesiser behind `zqtool sound`: tones, noise and silence with envelopes, from a
// readable JSON description.
//
// JSON description (every member optional unless marked):
//   { "rate": 44100, "channels": 1 | 2, "bits": 8 | 16 (wave files only), "quality": 0.4 (Ogg),
//     "parts": [ PART, ... ],                       // one after another unless "at" is given
//     "loop": { "start": seconds, "length": seconds } }   // zqtool also writes the loop file
//   PART = { "kind": "tone" | "noise" | "silence", "seconds": s (required),
//            "frequency": hz (tone, required), "to": hz (a sweep), "wave": "sine" | "square" |
//            "saw" | "triangle", "amplitude": 0..1 (0.5), "pan": -1..1 (stereo), "at": seconds,
//            "attack": s, "decay": s, "sustain": 0..1 (1), "release": s, "seed": n (noise) }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sound/sound.h"

namespace qvtools {

using Bytes = std::vector<std::uint8_t>;

// Interleaved little-endian samples in the format's layout (8-bit unsigned, 16-bit signed).
struct PcmSound {
    platform::sound::WaveFormat format = platform::sound::Pcm16Format(44100, 1);
    Bytes data;
};

// 16-bit samples as bytes.
Bytes Pcm16Bytes(const std::vector<std::int16_t>& samples);

struct RiffOptions {
    // Bytes of the "fmt " chunk: 16 (no cbSize), 18, or more (zeros after the 18).
    std::uint32_t formatBytes = 16;
    // Chunks written between "fmt " and "data" (id, body), as some tools do.
    std::vector<std::pair<std::string, Bytes>> between;
    // Chunks written after the samples.
    std::vector<std::pair<std::string, Bytes>> after;
    // The data chunk's size field, when it should not tell the truth.
    std::optional<std::uint32_t> dataSize;
};
Bytes WriteRiffWave(const PcmSound& sound, const RiffOptions& options = {});
// "ZQWA", one pad byte, the 18-byte format, u32 data size, the samples.
Bytes WritePackedWave(const PcmSound& sound, std::optional<std::uint32_t> dataSize = std::nullopt);

// A loop file: loop start and length in samples, in a small RIFF WAVE of that rate.
Bytes WriteLoopFile(std::uint32_t start, std::uint32_t length, std::uint32_t rate = 44100,
                    std::uint16_t channels = 2);

struct OggOptions {
    float quality = 0.4f;  // -0.1..1
    int serial = 1;
};
// An Ogg Vorbis stream of 16-bit interleaved samples; empty when the encoder refuses the format.
Bytes WriteOggVorbis(const std::vector<std::int16_t>& samples, std::uint32_t rate, std::uint16_t channels,
                     const OggOptions& options = {});

// --- Synthesis ----------------------------------------------------------------------------------

struct SoundPart {
    enum class Kind { Tone, Noise, Silence } kind = Kind::Tone;
    enum class Wave { Sine, Square, Saw, Triangle } wave = Wave::Sine;
    double seconds = 0.0;
    double frequency = 0.0;
    std::optional<double> to;
    double amplitude = 0.5;
    double pan = 0.0;
    std::optional<double> at;
    double attack = 0.0, decay = 0.0, sustain = 1.0, release = 0.0;
    std::uint32_t seed = 1;
};

struct SoundDescription {
    std::uint32_t rate = 44100;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    float quality = 0.4f;
    std::vector<SoundPart> parts;
    std::optional<std::pair<double, double>> loop;  // start, length in seconds
};

// False with the reason for a description that is not valid.
bool SoundDescriptionFromJson(const std::string& json, SoundDescription& out, std::string& error);
// Interleaved 16-bit samples of the description (bits are applied by the writers' callers).
std::vector<std::int16_t> Synthesize(const SoundDescription& description);
// A description of one tone of a frequency, as tests use.
SoundDescription ToneDescription(double frequency, double seconds, std::uint32_t rate = 44100,
                                 std::uint16_t channels = 1, double amplitude = 0.5);
// The description's sound as PCM of its bits.
PcmSound SynthesizePcm(const SoundDescription& description);

}  // namespace qvtools
