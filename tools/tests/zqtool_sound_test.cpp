// zqtool sound and zqtool loop, read back through the game's own sound readers.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/input_sound/sound_loop_file.h"
#include "engine/input_sound/sound_ogg.h"
#include "engine/input_sound/sound_wave_file.h"
#include "framework/byte_source.h"
#include "tools/tests/zqtool_run.h"

namespace {

// Write hides the base class's Write and writes in binary mode.
class ZqtoolSoundTest : public ZqtoolDirTest {
protected:
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(P(name), std::ios::binary) << text;
    }
};

// The last part starts at 0.1 s ("at") and lasts 0.5 s, so the sound ends at 0.6 s, after the
// first three parts (0.25 + 0.05 + 0.2 = 0.5 s). The loop runs from 0.2 s to 0.2 + 0.3 = 0.5 s.
constexpr const char* kChime = R"({
  "rate": 22050, "channels": 2,
  "parts": [
    {"frequency": 660, "seconds": 0.25, "attack": 0.01, "release": 0.05, "pan": -0.5},
    {"kind": "silence", "seconds": 0.05},
    {"kind": "noise", "seconds": 0.2, "amplitude": 0.2, "decay": 0.1, "sustain": 0.3, "seed": 7},
    {"frequency": 440, "to": 880, "wave": "triangle", "seconds": 0.5, "at": 0.1, "amplitude": 0.3}
  ],
  "loop": {"start": 0.2, "length": 0.3}
})";

TEST_F(ZqtoolSoundTest, EveryFormatReadsBackWithItsLengthAndLoopPoints) {
    Write("chime.json", kChime);
    // The same description is written in three formats, chosen by the file extension; WaveFile
    // reads both the .wav file and the .zqwa file.
    for (const char* name : {"chime.wav", "chime.zqwa", "chime.ogg"}) {
        const ToolRun run = Zqtool("sound " + P("chime.json") + " " + P(name));
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string file = name;
        if (file.ends_with(".ogg")) {
            ZQ4::Ogg ogg;
            ASSERT_TRUE(ogg.Open(P(name), nullptr));
            EXPECT_EQ(ogg.Rate(), 22050);
            EXPECT_EQ(ogg.Channels(), 2);
            EXPECT_NEAR(ogg.TimeTotal(), 0.6, 1e-3);
        } else {
            ZQ4::WaveFile wave;
            ASSERT_TRUE(wave.Load(P(name), nullptr)) << name;
            EXPECT_EQ(wave.format.samplesPerSec, 22050u);
            // At 22050 Hz, 0.6 s is 13230 frames, and two channels at 4 bytes per frame give 52920
            // bytes of data.
            EXPECT_EQ(wave.data.size(), 13230u * 4) << "0.6 s: the last part ends at 0.1 + 0.5";
        }
        // Each format gets a side file at the path LoopFilePath gives, read back at the
        // description's rate; the end is start plus length.
        const auto points = ZQ4::ReadLoopPoints(ZQ4::LoopFilePath(P(name)), 22050, nullptr);
        ASSERT_TRUE(points.has_value()) << name;
        EXPECT_DOUBLE_EQ(points->start, 0.2);
        EXPECT_DOUBLE_EQ(points->end, 0.5);
    }
}

// The refusals themselves are tested in sound_writers_test.cpp; here, how the command reports one.
TEST_F(ZqtoolSoundTest, RefusalsNameTheProblemAndWriteNothing) {
    // Parts do not accept a "volume" key, and the message names both the part and the key.
    Write("chime.json", R"({"parts": [{"seconds": 1, "frequency": 440, "volume": 1}]})");
    ToolRun run = Zqtool("sound " + P("chime.json") + " " + P("a.wav"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("parts[0]: unknown key \"volume\""), std::string::npos) << run.out;
    Write("chime.json", R"({"parts": [{"seconds": 1, "frequency": 440}]})");
    // The extension decides the format, so .mp3 is refused and neither run leaves a file.
    run = Zqtool("sound " + P("chime.json") + " " + P("a.mp3"));
    EXPECT_NE(run.out.find("must end in .wav, .zqwa or .ogg"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(P("a.wav")));
    EXPECT_FALSE(std::filesystem::exists(P("a.mp3")));
}

TEST_F(ZqtoolSoundTest, LoopWritesAndPrintsLoopPoints) {
    // At 44100 samples per second, a start of 44100 is 1.0 s, and the end, 44100 + 441000 =
    // 485100, is 11.0 s.
    ToolRun run = Zqtool("loop --start 44100 --length 441000 " + P("music.sfl"));
    ASSERT_EQ(run.status, 0) << run.out;
    const auto bytes = Read("music.sfl");
    const auto points = ZQ4::LoopPointsOf(ZQ4::ScanLoopBytes(bytes.data(), bytes.size()), 44100);
    ASSERT_TRUE(points.has_value());
    EXPECT_DOUBLE_EQ(points->start, 1.0);
    EXPECT_DOUBLE_EQ(points->end, 11.0);
    // Given only a file name, loop reads the points back and prints them in samples.
    run = Zqtool("loop " + P("music.sfl"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "start 44100\nlength 441000\n");

    // A file with no loop points is not an error: loop prints none for both values and says the
    // whole file loops.
    Write("plain.bin", "no loop here");
    run = Zqtool("loop " + P("plain.bin"));
    EXPECT_EQ(run.out, "start none\nlength none\nno loop points: the whole file loops\n");

    // Each of these must be refused: a start without a length, a negative start, and a rate of 50.
    for (const char* bad :
         {"--start 1 x.sfl", "--start -1 --length 2 x.sfl", "--start 1 --length 2 --rate 50 x.sfl"}) {
        run = Zqtool(std::string("loop ") + bad);
        EXPECT_NE(run.status, 0) << bad;
    }
    // A missing file is refused too.
    EXPECT_NE(Zqtool("loop " + P("missing.sfl")).status, 0);
}

}  // namespace
