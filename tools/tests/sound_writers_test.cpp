// The sound synthesiser's description and what it makes of one (the files it feeds are read back
// by the game's readers in the engine's sound tests).
#include <gtest/gtest.h>

#include <cmath>

#include "tools/writers/sound_writers.h"

namespace qvtools {
namespace {

// Each case is a description SoundDescriptionFromJson must refuse. Only a substring of the error
// is matched, so messages may carry more text around it. The cut-short JSON case has an empty
// message, which any error contains.
TEST(SoundDescription, RefusalsTable) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"parts": [{"frequency": 440}]})", "description.parts[0].seconds: a length above 0 is required"},
        {R"({"parts": [{"seconds": 1}]})", "description.parts[0].frequency: required for a tone"},
        {R"({"parts": [{"seconds": 1, "frequency": 440, "volume": 1}]})", "unknown key \"volume\""},
        {R"({"channels": 3})", "description.channels: a number from 1 to 2 expected"},
        {R"({"bits": 12})", "description.bits: 8 or 16 expected"},
        {R"({"rate": "fast"})", "description.rate: a number from 100 to 200000 expected"},
        {R"({"parts": [{"seconds": 1, "frequency": 440, "wave": "pulse"}]})",
         "wave: one of \"sine\", \"square\""},
        {R"({"parts": [{"seconds": 1, "frequency": 440, "amplitude": 2}]})",
         "amplitude: a number from 0 to 1"},
        {R"({"parts": {}})", "description.parts: an array expected"},
        {R"({"loop": {"start": 1}})", "description.loop: a start and a length above 0 are required"},
        {R"({"parts": [)", ""},
        {R"([1, 2])", "description: an object expected"},
    };
    for (const auto& c : cases) {
        SoundDescription d;
        std::string error;
        EXPECT_FALSE(SoundDescriptionFromJson(c.json, d, error)) << c.json;
        // Tested on its own because an empty expected message would otherwise pass whatever the
        // error held.
        EXPECT_FALSE(error.empty()) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json << " -> " << error;
    }
}

// Parts without "at" follow one another: noise from 0 to 0.5 s, square wave to 0.75 s, silence to
// 1.0 s. The last part sets at 0, so it mixes over the noise. At 1000 Hz stereo that is 1000
// frames of 2 samples.
TEST(SoundDescription, PartsFollowOneAnotherAndMixWhereTheyOverlap) {
    SoundDescription d;
    std::string error;
    ASSERT_TRUE(SoundDescriptionFromJson(R"({"rate": 1000, "channels": 2, "parts": [
        {"kind": "noise", "seconds": 0.5, "amplitude": 0.5, "pan": -1, "seed": 3},
        {"frequency": 100, "seconds": 0.25, "wave": "square", "amplitude": 0.25, "attack": 0.1},
        {"kind": "silence", "seconds": 0.25},
        {"frequency": 50, "seconds": 0.1, "at": 0.0, "amplitude": 0.1}]})",
                                         d, error))
        << error;
    const std::vector<std::int16_t> s = Synthesize(d);
    ASSERT_EQ(s.size(), 1000u * 2);  // 0.5 + 0.25 + 0.25 seconds, stereo
    // The largest absolute sample over frames [from, to) on one channel (0 left, 1 right). Samples
    // are interleaved, so frame i of channel c is at i*2+c.
    auto peak = [&](std::size_t from, std::size_t to, int channel) {
        int p = 0;
        for (std::size_t i = from; i < to; ++i)
            p = std::max(p, std::abs(static_cast<int>(s[i * 2 + channel])));
        return p;
    };
    // Frames 100 to 500 are noise only, since the 0.1 s part at 0 ends at frame 100. Pan -1 must
    // leave the right channel at exactly 0.
    EXPECT_GT(peak(100, 500, 0), 10000) << "noise panned hard left";
    EXPECT_EQ(peak(100, 500, 1), 0);
    // Frames 500 to 510 fall in the square wave's 0.1 s attack. Frames 650 to 750 lie past its end
    // at frame 600, at full amplitude 0.25 × 32767 ≈ 8192.
    EXPECT_LT(peak(500, 510, 0), peak(650, 750, 0)) << "the square wave's attack";
    EXPECT_NEAR(peak(650, 750, 0), 0.25 * 32767, 2);
    EXPECT_EQ(peak(750, 1000, 0) + peak(750, 1000, 1), 0) << "silence";
    // The noise puts nothing on the right, so any right-channel sound in frames 0 to 100 must come
    // from the 50 Hz part placed at 0.
    EXPECT_GT(peak(0, 100, 1), 0) << "the last part mixed in at 0";

    // At 8 bits, blockAlign is 2 channels × 1 byte and the data is 2000 bytes. Byte 1900 is frame
    // 950, inside the silence, where unsigned 8-bit sound rests at 128.
    d.bits = 8;
    const PcmSound pcm = SynthesizePcm(d);
    EXPECT_EQ(pcm.format.bitsPerSample, 8);
    EXPECT_EQ(pcm.format.blockAlign, 2);
    EXPECT_EQ(pcm.data.size(), 2000u);
    EXPECT_EQ(pcm.data[1900], 128) << "8-bit silence is 128";
}

}  // namespace
}  // namespace qvtools
