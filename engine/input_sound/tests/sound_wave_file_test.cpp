// Wave files: the packed form and RIFF in its strict chunk order, with every header field checked
// before anything is allocated; and buffers made from them.
#include <gtest/gtest.h>

#include "engine/input_sound/sound_wave_file.h"
#include "engine/input_sound/tests/sound_fixture.h"
#include "framework/byte_source.h"

namespace ZQ4 {
namespace {

// Builds 22050 Hz PCM. For 8 bits, the 16-bit format is rewritten to one byte per channel in
// blockAlign and byte rate. Samples are i × 7 truncated to a byte, so misordered or shifted bytes
// show up in comparisons.
qvtools::PcmSound Pcm(std::uint16_t channels = 2, std::uint16_t bits = 16, std::size_t frames = 100) {
    qvtools::PcmSound s;
    s.format = platform::sound::Pcm16Format(22050, channels);
    if (bits == 8) {
        s.format.bitsPerSample = 8;
        s.format.blockAlign = channels;
        s.format.avgBytesPerSec = 22050u * channels;
    }
    for (std::size_t i = 0; i < frames * s.format.blockAlign; ++i)
        s.data.push_back(static_cast<std::uint8_t>(i * 7));
    return s;
}

// Each helper sets one RiffOptions field and leaves the rest at their defaults.
qvtools::RiffOptions FormatBytes(std::uint32_t n) {
    qvtools::RiffOptions o;
    o.formatBytes = n;
    return o;
}
qvtools::RiffOptions Between(const char* id, qvtools::Bytes body) {
    qvtools::RiffOptions o;
    o.between = {{id, std::move(body)}};
    return o;
}
qvtools::RiffOptions DataSize(std::uint32_t n) {
    qvtools::RiffOptions o;
    o.dataSize = n;
    return o;
}

// Parses straight from memory, so the loader is tested without touching the disk.
bool Parse(const qvtools::Bytes& bytes, WaveFile& out) {
    MemorySource source(bytes.data(), bytes.size());
    return out.Parse(source);
}

TEST(SoundWaveFile, LoaderTable) {
    auto riff = [](qvtools::PcmSound s, qvtools::RiffOptions o = {}) { return qvtools::WriteRiffWave(s, o); };
    auto withFormat = [](auto change) {
        qvtools::PcmSound s = Pcm();
        change(s.format);
        return s;
    };
    // bytes is checked only for files that load. The default Pcm is 100 frames × 4 bytes = 400,
    // 8-bit mono is 100 × 1 = 100, and packed 16-bit mono is 100 × 2 = 200.
    const struct Case {
        const char* what;
        qvtools::Bytes file;
        bool loads;
        std::uint32_t bytes;
    } cases[] = {
        {"16-byte format chunk", riff(Pcm()), true, 400},
        {"18-byte format chunk", riff(Pcm(), FormatBytes(18)), true, 400},
        {"40-byte format chunk: 18 read, the rest skipped", riff(Pcm(), FormatBytes(40)), true, 400},
        {"8-bit mono", riff(Pcm(1, 8)), true, 100},
        {"packed", qvtools::WritePackedWave(Pcm(1, 16)), true, 200},
        {"LIST between fmt and data", riff(Pcm(), Between("LIST", {'I', 'N', 'F', 'O'})), false, 0},
        {"fact between fmt and data", riff(Pcm(), Between("fact", {0, 0, 0, 0})), false, 0},
        {"14-byte format chunk: no bits", riff(Pcm(), FormatBytes(14)), false, 0},
        {"float samples", riff(withFormat([](auto& f) { f.formatTag = 3; })), false, 0},
        {"extensible tag", riff(withFormat([](auto& f) { f.formatTag = 0xFFFE; })), false, 0},
        {"no channels", riff(withFormat([](auto& f) { f.channels = 0; })), false, 0},
        {"six channels", riff(withFormat([](auto& f) {
             // blockAlign 12 matches 6 × 2 bytes, so only the channel count can cause the
             // rejection.
             f.channels = 6;
             f.blockAlign = 12;
         })),
         false, 0},
        {"24 bits", riff(withFormat([](auto& f) {
             // blockAlign 6 matches 2 channels × 3 bytes, so only the 24-bit depth can cause the
             // rejection.
             f.bitsPerSample = 24;
             f.blockAlign = 6;
         })),
         false, 0},
        {"block align that does not match", riff(withFormat([](auto& f) { f.blockAlign = 3; })), false, 0},
        {"data size 0", riff(Pcm(), DataSize(0u)), false, 0},
        {"data size past the end", riff(Pcm(), DataSize(401u)), false, 0},
        {"huge data size", riff(Pcm(), DataSize(0xFFFFFFF0u)), false, 0},
        {"packed data size past the end", qvtools::WritePackedWave(Pcm(), 0x7FFFFFFFu), false, 0},
        {"packed with a bad format", qvtools::WritePackedWave(withFormat([](auto& f) { f.channels = 3; })),
         false, 0},
        {"data size of a part frame more: cut to whole frames", riff(Pcm(), DataSize(398u)), true, 396},
        {"empty", {}, false, 0},
        {"RIFF but not WAVE",
         [] {
             auto b = qvtools::WriteRiffWave(Pcm());
             // Bytes 8 to 11 of a RIFF file hold the form type, so changing byte 8 leaves a RIFF
             // file that is no longer WAVE.
             b[8] = 'X';
             return b;
         }(),
         false, 0},
    };
    // A fresh WaveFile for each case keeps data from an earlier case out of the size check.
    for (const Case& c : cases) {
        WaveFile wave;
        EXPECT_EQ(Parse(c.file, wave), c.loads) << c.what;
        if (c.loads) {
            EXPECT_EQ(wave.data.size(), c.bytes) << c.what;
        }
    }
}

TEST(SoundWaveFile, SamplesAndFormatArriveIntact) {
    const qvtools::PcmSound pcm = Pcm(2, 16, 333);
    // The 18-byte-format RIFF file and the packed file must both yield the same 333 × 4 sample
    // bytes and the same format fields.
    for (const auto& file : {qvtools::WriteRiffWave(pcm, FormatBytes(18)), qvtools::WritePackedWave(pcm)}) {
        WaveFile wave;
        ASSERT_TRUE(Parse(file, wave));
        EXPECT_EQ(wave.data, pcm.data);
        EXPECT_EQ(wave.format.samplesPerSec, 22050u);
        EXPECT_EQ(wave.format.channels, 2);
        EXPECT_EQ(wave.format.bitsPerSample, 16);
    }
}

TEST(SoundWaveFile, BufferFromFileHoldsTheSamples) {
    qvtest::RecordingSound rec;
    qvtest::TempDir dir;
    // 1000 frames of 8-bit mono make exactly 1000 bytes, which must reach a static buffer
    // unchanged. A non-wave file and a missing path both return null.
    const qvtools::PcmSound pcm = Pcm(1, 8, 1000);
    dir.Write("a.wav", qvtest::AsText(qvtools::WriteRiffWave(pcm)));
    dir.Write("b.bin", "not a sound");
    auto buffer = rec.sound->CreateBufferFromFile(dir.Path("a.wav"), nullptr);
    ASSERT_NE(buffer, nullptr);
    auto recorded = rec.device->Last();
    EXPECT_EQ(recorded->Bytes(), pcm.data);
    EXPECT_EQ(recorded->Format().bitsPerSample, 8);
    EXPECT_EQ(recorded->Kind(), platform::sound::BufferKind::Static);
    EXPECT_EQ(rec.sound->CreateBufferFromFile(dir.Path("b.bin"), nullptr), nullptr);
    EXPECT_EQ(rec.sound->CreateBufferFromFile(dir.Path("missing.wav"), nullptr), nullptr);
}

}  // namespace
}  // namespace ZQ4
