// Writes the seed corpora of the sound fuzz targets, one folder each: wave files (RIFF with 16-
// and 18-byte formats, 8-bit, packed), loop files, and short Ogg Vorbis streams.
// Usage: make_sound_seeds DIR.
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/writers/seed_files.h"
#include "tools/writers/sound_writers.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    const qvtools::PcmSound mono = qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.01, 8000, 1));
    qvtools::SoundDescription stereo8 = qvtools::ToneDescription(440, 0.01, 11025, 2);
    stereo8.bits = 8;
    qvtools::RiffOptions eighteen;
    eighteen.formatBytes = 18;
    qvtools::PutSeed(root / "wave_file", "riff16.wav", qvtools::WriteRiffWave(mono));
    qvtools::PutSeed(root / "wave_file", "riff18.wav",
                     qvtools::WriteRiffWave(qvtools::SynthesizePcm(stereo8), eighteen));
    qvtools::PutSeed(root / "wave_file", "packed.zqwa", qvtools::WritePackedWave(mono));
    qvtools::PutSeed(root / "loop_scan", "loop.sfl", qvtools::WriteLoopFile(44100, 441000));
    qvtools::PutSeed(root / "loop_scan", "small.sfl", qvtools::WriteLoopFile(3, 5, 8000, 1));
    const auto tone = qvtools::Synthesize(qvtools::ToneDescription(440, 0.2, 8000, 1));
    qvtools::PutSeed(root / "ogg", "mono.ogg", qvtools::WriteOggVorbis(tone, 8000, 1));
    const auto pair = qvtools::Synthesize(qvtools::ToneDescription(660, 0.1, 11025, 2));
    qvtools::PutSeed(root / "ogg", "stereo.ogg", qvtools::WriteOggVorbis(pair, 11025, 2));
    return 0;
}
