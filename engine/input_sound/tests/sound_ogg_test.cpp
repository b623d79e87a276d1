// Ogg Vorbis: whole-file buffers of the stated length, silence after a stream that ends early,
// looping decodes, damaged files that end instead of hanging, and reads through the packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/input_sound/sound_ogg.h"
#include "engine/input_sound/tests/sound_fixture.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"

namespace ZQ4 {
namespace {

// The frequency of a mono stretch of samples, from its zero crossings.
double Frequency(const std::vector<std::int16_t>& s, std::uint32_t rate) {
    int crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 * rate / static_cast<double>(s.size());
}

TEST(SoundOgg, WholeFileBufferHasTheStatedLength) {
    qvtest::RecordingSound rec;
    qvtest::TempDir dir;
    dir.Write("two.ogg", qvtest::AsText(qvtest::ToneOgg(440, 2.0, 44100, 2)));
    auto buffer = rec.sound->CreateBufferFromFile(dir.Path("two.ogg"), nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->Get()->Size(), 352800u);
    EXPECT_EQ(buffer->Get()->Format().channels, 2);
    const auto samples = qvtest::Samples(rec.device->Last()->Bytes());
    EXPECT_NEAR(qvtest::Peak(samples), 16384, 1500);
}

// The file without its page number `drop` (counting from 0).
qvtools::Bytes WithoutPage(const qvtools::Bytes& ogg, int drop) {
    qvtools::Bytes out;
    std::size_t at = 0;
    for (int page = 0; at + 27 <= ogg.size(); ++page) {
        std::size_t body = 0;
        const std::size_t segments = ogg[at + 26];
        for (std::size_t i = 0; i < segments; ++i) body += ogg[at + 27 + i];
        const std::size_t size = 27 + segments + body;
        if (page != drop) out.insert(out.end(), ogg.begin() + at, ogg.begin() + at + size);
        at += size;
    }
    return out;
}

TEST(SoundOgg, StreamShorterThanItsBufferLeavesTheTailSilent) {
    // A page lost from the middle: the stated length stays, the samples run out early. (Noise
    // fills pages where a tone would fit in one or two.)
    qvtools::SoundDescription noise = qvtools::ToneDescription(440, 3.0, 44100, 1);
    noise.parts[0].kind = qvtools::SoundPart::Kind::Noise;
    const qvtools::Bytes ogg = qvtools::WriteOggVorbis(qvtools::Synthesize(noise), 44100, 1);
    qvtest::RecordingSound rec;
    qvtest::TempDir dir;
    dir.Write("short.ogg", qvtest::AsText(WithoutPage(ogg, 4)));
    auto buffer = rec.sound->CreateBufferFromFile(dir.Path("short.ogg"), nullptr);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Get()->Size(), 3u * 44100 * 2);
    const auto samples = qvtest::Samples(rec.device->Last()->Bytes());
    EXPECT_GT(qvtest::Peak({samples.begin(), samples.begin() + 44100}), 10000);
    EXPECT_EQ(qvtest::Peak({samples.end() - 2048, samples.end()}), 0);
}

TEST(SoundOgg, LoopedDecodeGoesOnFromTheLoopStartPlusTheExcess) {
    // One second each of 300, 600 and 900 Hz; the loop is 1.0 s to 2.0 s.
    qvtools::SoundDescription d;
    d.rate = 8000;
    for (double hz : {300.0, 600.0, 900.0}) {
        qvtools::SoundPart p;
        p.frequency = hz;
        p.seconds = 1.0;
        d.parts.push_back(p);
    }
    qvtest::TempDir dir;
    dir.Write("steps.ogg", qvtest::AsText(qvtools::WriteOggVorbis(qvtools::Synthesize(d), 8000, 1)));
    Ogg ogg;
    ASSERT_TRUE(ogg.Open(dir.Path("steps.ogg"), nullptr));
    std::vector<std::uint8_t> out(8000 * 2 * 5);
    EXPECT_EQ(ogg.DecodeLooped(out.data(), static_cast<std::uint32_t>(out.size()), 2.0, 1.0), out.size());
    const auto s = qvtest::Samples(out);
    const double expected[] = {300, 600, 600, 600, 600};
    for (int second = 0; second < 5; ++second) {
        // The middle of each second, away from the joins.
        std::vector<std::int16_t> piece(s.begin() + second * 8000 + 1000, s.begin() + second * 8000 + 7000);
        EXPECT_NEAR(Frequency(piece, 8000), expected[second], 25.0) << "second " << second;
    }
    const double t = ogg.TimeTell();
    EXPECT_GE(t, 1.0);
    EXPECT_LE(t, 2.05);

    // Without loop points the whole file loops.
    ASSERT_TRUE(ogg.TimeSeek(2.5));
    std::vector<std::uint8_t> wrap(8000 * 2);
    EXPECT_EQ(ogg.DecodeLooped(wrap.data(), static_cast<std::uint32_t>(wrap.size()), 1e300, 0.0),
              wrap.size());
    const auto w = qvtest::Samples(wrap);
    EXPECT_NEAR(Frequency({w.begin() + 5000, w.begin() + 7500}, 8000), 300.0, 25.0);

    // A loop that ends where the file ends (the usual track: an intro, then a body to the end)
    // goes on at the loop start, never at the intro.
    ASSERT_TRUE(ogg.TimeSeek(2.5));
    std::vector<std::uint8_t> body(8000 * 2 * 2);
    EXPECT_EQ(ogg.DecodeLooped(body.data(), static_cast<std::uint32_t>(body.size()), 3.0, 2.0), body.size());
    const auto b = qvtest::Samples(body);
    EXPECT_NEAR(Frequency({b.begin() + 5000, b.begin() + 7500}, 8000), 900.0, 25.0);
    EXPECT_NEAR(Frequency({b.begin() + 12000, b.begin() + 15000}, 8000), 900.0, 25.0);
}

TEST(SoundOgg, DamagedFilesEndInsteadOfHanging) {
    const qvtools::Bytes good = qvtest::ToneOgg(440, 2.0, 44100, 2);
    qvtools::Bytes scrambled = good;
    for (std::size_t i = good.size() / 4; i < good.size() * 3 / 4; i += 3) scrambled[i] ^= 0x5A;
    qvtools::Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    qvtools::Bytes headersOnly(good.begin(), good.begin() + 4000);
    for (int i = 0; i < 20000; ++i) headersOnly.push_back(static_cast<std::uint8_t>(i * 37));
    qvtest::TempDir dir;
    qvtest::RecordingSound rec;
    for (const auto* file : {&scrambled, &truncated, &headersOnly}) {
        dir.Write("bad.ogg", qvtest::AsText(*file));
        rec.sound->CreateBufferFromFile(dir.Path("bad.ogg"), nullptr);  // whatever it gives, it returns
        Ogg ogg;
        if (!ogg.Open(dir.Path("bad.ogg"), nullptr)) continue;
        // Whatever decodes comes first, silence fills the rest of the count.
        auto silentAfter = [](const std::vector<std::uint8_t>& v, std::uint32_t n) {
            return n <= v.size() &&
                   std::all_of(v.begin() + n, v.end(), [](std::uint8_t b) { return b == 0; });
        };
        std::vector<std::uint8_t> out(1 << 20, 0xCC);
        EXPECT_TRUE(silentAfter(out, ogg.Decode(out.data(), static_cast<std::uint32_t>(out.size()))));
        std::fill(out.begin(), out.end(), 0xCC);
        ogg.TimeSeek(0.0);
        EXPECT_TRUE(
            silentAfter(out, ogg.DecodeLooped(out.data(), static_cast<std::uint32_t>(out.size()), 1.5, 0.5)));
    }
    EXPECT_FALSE(Ogg().Open(dir.Path("missing.ogg"), nullptr));
}

TEST(SoundOgg, PackagedFilesReadLikeLooseOnes) {
    const qvtools::Bytes ogg = qvtest::ToneOgg(330, 0.5, 22050, 1);
    const qvtools::Bytes wav =
        qvtools::WriteRiffWave(qvtools::SynthesizePcm(qvtools::ToneDescription(330, 0.2)));
    qvtest::PackageFolder folder;
    folder.Pack("qavrin.pak", {{"data/sound/a.ogg", ogg}, {"data/sound/b.wav", wav}});
    folder.Write("a.ogg", qvtest::AsText(ogg));
    PackageSet set;
    const PackageKey key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));

    Ogg packed, loose;
    ASSERT_TRUE(packed.Open("data/sound/a.ogg", &set));
    ASSERT_TRUE(loose.Open(folder.Path("a.ogg"), nullptr));
    std::vector<std::uint8_t> a(22050 * 2), b(22050 * 2);
    EXPECT_EQ(packed.Decode(a.data(), static_cast<std::uint32_t>(a.size())),
              loose.Decode(b.data(), static_cast<std::uint32_t>(b.size())));
    EXPECT_EQ(a, b);

    qvtest::RecordingSound rec;
    EXPECT_NE(rec.sound->CreateBufferFromFile("data/sound/b.wav", &set), nullptr);
    EXPECT_NE(rec.sound->CreateBufferFromFile("data/sound/a.ogg", &set), nullptr);
    EXPECT_EQ(rec.sound->CreateBufferFromFile("data/sound/a.ogg", nullptr), nullptr) << "not on disk";
}

}  // namespace
}  // namespace ZQ4
