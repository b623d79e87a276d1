// The whole chain through OpenAL Soft's wave writer: a 440 Hz effect and a looping stream play
// together through the real service; the written file is read back and its tones are told
// apart. The stream is an intro at 1000 Hz, a loop body at 1500 Hz and an outro at 2500 Hz that
// the loop never reaches. Runs in real time (about two seconds).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

#include "engine/input_sound/sound_player.h"
#include "engine/input_sound/sound_service.h"
#include "engine/input_sound/sound_streaming.h"
#include "engine/input_sound/tests/mix/wave_tones.h"
#include "engine/input_sound/tests/sound_fixture.h"

namespace ZQ4 {
namespace {

TEST(SoundMix, EffectAndLoopingStreamReachTheOutput) {
    qvtest::TempDir dir;
    const std::string out = dir.Path("out.wav");
    dir.Write(
        "alsoft.conf",
        "[general]\nchannels = stereo\nsample-type = int16\nfrequency = 44100\n[wave]\nfile = " + out + "\n");
    setenv("ALSOFT_DRIVERS", "wave", 1);
    setenv("ALSOFT_CONF", dir.Path("alsoft.conf").c_str(), 1);

    dir.Write("effect.wav", qvtest::AsText(qvtools::WriteRiffWave(
                                qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.3, 44100, 1, 0.4)))));
    qvtools::SoundDescription music;
    music.channels = 2;
    for (const auto& [hz, seconds] : {std::pair{1000.0, 0.5}, {1500.0, 0.6}, {2500.0, 0.3}}) {
        qvtools::SoundPart p;
        p.frequency = hz;
        p.seconds = seconds;
        p.amplitude = 0.4;
        music.parts.push_back(p);
    }
    dir.Write("music.ogg", qvtest::AsText(qvtools::WriteOggVorbis(qvtools::Synthesize(music), 44100, 2)));
    dir.Write("music.sfl", qvtest::AsText(qvtools::WriteLoopFile(22050, 26460)));  // 0.5 s to 1.1 s

    {
        auto sound = Sound::Create();
        ASSERT_TRUE(sound->Init(nullptr)) << "the wave writer could not be opened";
        SoundPlayer effect;
        StreamingSoundPlayer stream;
        ASSERT_TRUE(effect.Open(sound, dir.Path("effect.wav"), nullptr));
        ASSERT_TRUE(stream.Open(sound, dir.Path("music.ogg"), true));
        effect.Play(true);
        stream.Play();
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        stream.Stop();
        sound->Release();
    }  // the last buffer goes, the device closes and the file is complete

    std::uint32_t rate = 0;
    const std::vector<float> left = qvtest::WaveLeftChannel(out, &rate);
    ASSERT_EQ(rate, 44100u);
    ASSERT_GT(left.size(), 44100u);
    const std::size_t window = 2048;
    bool effectHeard = false;
    std::vector<int> order;  // the stream's tones, window by window, repeats folded
    std::map<int, int> windows;
    for (std::size_t at = 0; at + window <= left.size(); at += window) {
        std::map<int, double> p;
        double strongest = 0;
        for (int hz : {440, 1000, 1500, 2500}) {
            p[hz] = qvtest::TonePower(&left[at], window, hz, rate);
            strongest = std::max(strongest, p[hz]);
        }
        if (strongest < 1e-4) continue;  // silence before and after
        effectHeard = effectHeard || p[440] > 0.25 * strongest;
        int tone = 0;
        for (int hz : {1000, 1500, 2500})
            if (p[hz] > 0.5 * strongest && (tone == 0 || p[hz] > p[tone])) tone = hz;
        if (tone == 0) continue;
        ++windows[tone];
        if (order.empty() || order.back() != tone) order.push_back(tone);
    }
    EXPECT_TRUE(effectHeard);
    // Intro, then the loop body for good: never the intro again, never the outro.
    EXPECT_EQ(order, (std::vector<int>{1000, 1500}));
    // More of the body than one pass holds: it looped.
    EXPECT_GT(windows[1500] * window, 44100u * 0.6 * 1.2);
}

}  // namespace
}  // namespace ZQ4
