// Streaming players on the recording ring, step by step: the cursors are set by hand, each Tick
// is one 32 ms refill, and the ring's quarters are compared with the file decoded straight.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/input_sound/sound_streaming.h"
#include "engine/input_sound/tests/sound_fixture.h"

namespace ZQ4 {
namespace {

using qvtest::RecordingBuffer;
constexpr std::uint32_t kQ = StreamingSoundPlayer::kQuarterBytes;

class StreamingTest : public ::testing::Test {
protected:
    // The file decoded straight, from `seconds` on, as many bytes as asked (silence after the end).
    std::vector<std::uint8_t> Decoded(const std::string& name, std::size_t bytes, double seconds = 0.0) {
        Ogg ogg;
        EXPECT_TRUE(ogg.Open(dir_.Path(name), nullptr));
        if (seconds > 0.0) {
            EXPECT_TRUE(ogg.TimeSeek(seconds));
        }
        std::vector<std::uint8_t> out(bytes);
        ogg.Decode(out.data(), static_cast<std::uint32_t>(bytes));
        return out;
    }
    static std::vector<std::uint8_t> Quarter(const RecordingBuffer& ring, std::uint32_t at) {
        const auto bytes = ring.Bytes();
        return {bytes.begin() + at, bytes.begin() + at + kQ};
    }
    static std::vector<std::uint8_t> Part(const std::vector<std::uint8_t>& v, std::size_t at) {
        return {v.begin() + static_cast<std::ptrdiff_t>(at),
                v.begin() + static_cast<std::ptrdiff_t>(at + kQ)};
    }
    std::pair<std::uint32_t, std::uint32_t> LW() {
        auto& core = *player_.GetCore();
        std::lock_guard lock(core.mutex);
        return {core.last, core.write};
    }
    std::shared_ptr<RecordingBuffer> Ring() { return rec_.device->Last(); }
    std::size_t Slots() { return rec_.sound->GetSignal().SlotCount(); }

    qvtest::FakeTime time_;
    qvtest::RecordingSound rec_;
    qvtest::TempDir dir_;
    StreamingSoundPlayer player_;
};

TEST_F(StreamingTest, RefillsFollowTheWriteCursorAndTheEndStopsAfterTheLastSample) {
    // 1.0 s of 44100 Hz stereo: 176400 bytes, five quarters and 12560 bytes.
    dir_.Write("one.ogg", qvtest::AsText(qvtest::ToneOgg(440, 1.0)));
    const auto expected = Decoded("one.ogg", 8 * kQ);
    ASSERT_TRUE(player_.Open(rec_.sound, dir_.Path("one.ogg"), false));
    auto ring = Ring();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->Kind(), platform::sound::BufferKind::Stream);
    EXPECT_EQ(ring->Size(), StreamingSoundPlayer::kRingBytes);
    EXPECT_EQ(Quarter(*ring, 0), Part(expected, 0));
    EXPECT_EQ(LW(), std::make_pair(0u, kQ));
    EXPECT_EQ(Slots(), 1u);
    EXPECT_EQ(player_.StreamGetPos(), 0.0f) << "nothing heard yet, never negative";

    rec_.Tick();  // both cursors at 0, inside quarter L: quarter 1 follows
    EXPECT_EQ(Quarter(*ring, kQ), Part(expected, kQ));
    EXPECT_EQ(LW(), std::make_pair(kQ, 2 * kQ));
    rec_.Tick();  // nothing new until the write cursor enters quarter 1
    EXPECT_EQ(LW(), std::make_pair(kQ, 2 * kQ));
    player_.Play();
    EXPECT_TRUE(ring->Looping());
    EXPECT_EQ(player_.StreamGetPos(), 0.0f);
    ring->SetCursors(0x4000, 0x4000 + 0x1000);
    EXPECT_NEAR(player_.StreamGetPos(), 0x4000 / 176400.0, 1e-4);

    // Write cursor through quarters 1, 2, 3, 0: quarters 2, 3, 0, 1 of the ring get file quarters 2 to 5.
    for (std::uint32_t step = 1; step <= 4; ++step) {
        const std::uint32_t cursor = (step * kQ) % StreamingSoundPlayer::kRingBytes;
        ring->SetCursors(cursor == 0 ? 0x18000 + 0x7000 : cursor - 0x1000, cursor + 0x100);
        rec_.Tick();
        const std::uint32_t written = ((step + 1) * kQ) % StreamingSoundPlayer::kRingBytes;
        EXPECT_EQ(Quarter(*ring, written), Part(expected, (step + 1) * kQ)) << step;
        EXPECT_EQ(LW(), std::make_pair(written, (written + kQ) % StreamingSoundPlayer::kRingBytes));
    }
    // File quarter 5 (the last 12560 bytes, then silence) sits in ring quarter 1. The next refill
    // finds nothing: ring quarter 2 becomes silence and the positions stay.
    ring->SetCursors(kQ - 0x100, kQ + 0x100);
    rec_.Tick();
    EXPECT_EQ(LW(), std::make_pair(kQ, 2 * kQ));
    EXPECT_EQ(Quarter(*ring, 2 * kQ), std::vector<std::uint8_t>(kQ, 0));
    // Playback inside the last quarter still has data to play.
    ring->SetCursors(kQ + 0x100, kQ + 0x900);
    rec_.Tick();
    EXPECT_TRUE(ring->Playing());
    EXPECT_EQ(Slots(), 1u);
    // Past the last decoded byte: stopped, the refill slot gone.
    ring->SetCursors(kQ + 12560 + 4, kQ + 12560 + 0x800);
    rec_.Tick();
    EXPECT_FALSE(ring->Playing());
    EXPECT_EQ(Slots(), 0u);

    // "Play" after the end starts again from the beginning, with the refill running.
    ring->ClearCalls();
    player_.Play();
    EXPECT_TRUE(ring->Playing());
    EXPECT_EQ(Slots(), 1u);
    EXPECT_EQ(Quarter(*ring, 0), Part(expected, 0));
    EXPECT_EQ(LW(), std::make_pair(0u, kQ));
    const auto calls = ring->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCurrentPosition(0)"), calls.end());
    EXPECT_EQ(calls.back(), "Play(1)");
}

TEST_F(StreamingTest, PlaybackThatOvertakesTheRefillStops) {
    dir_.Write("long.ogg", qvtest::AsText(qvtest::ToneOgg(440, 2.0)));
    ASSERT_TRUE(player_.Open(rec_.sound, dir_.Path("long.ogg"), false));
    rec_.Tick();
    player_.Play();
    auto ring = Ring();
    // The write cursor jumped past quarter L (no refill), the play cursor stands in quarter L.
    ring->SetCursors(kQ + 0x100, 2 * kQ + 0x100);
    rec_.Tick();
    EXPECT_FALSE(ring->Playing());
    EXPECT_EQ(Slots(), 0u);
}

TEST_F(StreamingTest, FailedCursorsOrLocksLeaveThePositions) {
    dir_.Write("a.ogg", qvtest::AsText(qvtest::ToneOgg(440, 1.0)));
    ASSERT_TRUE(player_.Open(rec_.sound, dir_.Path("a.ogg"), false));
    rec_.Tick();
    auto ring = Ring();
    ring->SetCursors(0x100, kQ + 0x100);  // a refill is due
    ring->FailCursors(true);
    rec_.Tick();
    EXPECT_EQ(LW(), std::make_pair(kQ, 2 * kQ));
    ring->FailCursors(false);
    ring->FailLocks(true);
    rec_.Tick();
    EXPECT_EQ(LW(), std::make_pair(kQ, 2 * kQ));
    EXPECT_EQ(Slots(), 1u);
    ring->FailLocks(false);
    rec_.Tick();
    EXPECT_EQ(LW(), std::make_pair(2 * kQ, 3 * kQ));
}

TEST_F(StreamingTest, LoopPointsBendSeeksAndEveryOpenStartsAfresh) {
    // 6 s at 8000 Hz mono; the loop file gives 1.0 s to 11.0 s at that rate.
    qvtools::SoundDescription d;
    d.rate = 8000;
    for (int s = 0; s < 6; ++s) {
        qvtools::SoundPart p;
        p.frequency = 200.0 + 100.0 * s;
        p.seconds = 1.0;
        d.parts.push_back(p);
    }
    dir_.Write("music.ogg", qvtest::AsText(qvtools::WriteOggVorbis(qvtools::Synthesize(d), 8000, 1)));
    dir_.Write("music.sfl", qvtest::AsText(qvtools::WriteLoopFile(8000, 80000, 8000, 1)));
    ASSERT_TRUE(player_.Open(rec_.sound, dir_.Path("music.ogg"), true));
    {
        auto& core = *player_.GetCore();
        std::lock_guard lock(core.mutex);
        EXPECT_DOUBLE_EQ(core.loopStart, 1.0);
        EXPECT_DOUBLE_EQ(core.loopEnd, 11.0);
    }
    rec_.Tick();
    auto ring = Ring();
    ring->ClearCalls();
    // 15 s lies past the loop start: fmod(14, 10) + 1 = 5.0 s, written at W, played from there.
    player_.StreamSetPos(15000);
    const auto fromFive = Decoded("music.ogg", 16000, 5.0);  // the one second up to the end of the file
    const auto written = Quarter(*ring, 2 * kQ);
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 16000), fromFive);
    EXPECT_EQ(LW(), std::make_pair(2 * kQ, 3 * kQ));
    EXPECT_EQ(ring->Calls().back(), "SetCurrentPosition(" + std::to_string(2 * kQ) + ")");

    // Open again, without looping: positions and loop points start afresh, on a new ring.
    dir_.Write("plain.ogg", qvtest::AsText(qvtest::ToneOgg(300, 0.5, 22050, 1)));
    ASSERT_TRUE(player_.Open(rec_.sound, dir_.Path("plain.ogg"), false));
    EXPECT_EQ(rec_.device->CreatedCount(), 2u);
    EXPECT_EQ(LW(), std::make_pair(0u, kQ));
    EXPECT_EQ(Quarter(*Ring(), 0), Decoded("plain.ogg", kQ));
    {
        auto& core = *player_.GetCore();
        std::lock_guard lock(core.mutex);
        EXPECT_EQ(core.loopStart, 0.0);
        EXPECT_EQ(core.loopEnd, DBL_MAX);
    }
    EXPECT_EQ(Slots(), 1u) << "one refill slot, whatever the opens";

    // A file that does not decode leaves the player without a buffer; its controls do nothing.
    dir_.Write("bad.ogg", "OggS but no more");
    EXPECT_FALSE(player_.Open(rec_.sound, dir_.Path("bad.ogg"), true));
    player_.Play();
    player_.StreamSetPos(100);
    EXPECT_EQ(player_.StreamGetPos(), 0.0f);
    EXPECT_EQ(player_.Status(), 0u);
}

TEST_F(StreamingTest, FadesAndFadeOuts) {
    dir_.Write("a.ogg", qvtest::AsText(qvtest::ToneOgg(440, 1.0)));
    ASSERT_TRUE(player_.Open(rec_.sound, dir_.Path("a.ogg"), true));
    player_.Play();
    auto ring = Ring();
    player_.StreamFade(0.3f, 0, 1.0f);
    EXPECT_FLOAT_EQ(player_.GetVolume(), 0.3f) << "time 0: at once";
    player_.SetVolume(1.0f);
    player_.StreamFade(0.0f, 1000, 1.0f);
    time_.AdvanceMs(500);
    rec_.Tick();
    EXPECT_EQ(ring->GetVolume(), -1000);

    int completions = 0;
    player_.StreamFadeOut(1000, 2.0f, [&] { ++completions; });  // from 0.5
    time_.AdvanceMs(500);
    rec_.Tick();
    EXPECT_FLOAT_EQ(player_.GetVolume(), 0.375f);
    EXPECT_TRUE(ring->Playing());
    time_.AdvanceMs(500);
    rec_.Tick();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(player_.GetVolume(), 0.0f);
    EXPECT_FALSE(ring->Playing());
    EXPECT_EQ(ring->GetVolume(), -10000);

    // A fade-out of time 0 is silent at once and stops the buffer too.
    player_.SetVolume(1.0f);
    player_.Play();
    player_.StreamFadeOut(0, 1.0f, [&] { ++completions; });
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(player_.GetVolume(), 0.0f);
    EXPECT_FALSE(ring->Playing());
}

TEST_F(StreamingTest, DestroyedPlayerTakesItsCoreAndBufferAlong) {
    dir_.Write("a.ogg", qvtest::AsText(qvtest::ToneOgg(440, 1.0)));
    std::weak_ptr<StreamingSoundPlayer::Core> core;
    {
        StreamingSoundPlayer p;
        ASSERT_TRUE(p.Open(rec_.sound, dir_.Path("a.ogg"), true));
        p.StreamFade(0.0f, 1000, 1.0f);
        core = p.GetCore();
        EXPECT_EQ(Slots(), 2u);
    }
    EXPECT_TRUE(core.expired());
    EXPECT_EQ(Ring(), nullptr);
    EXPECT_EQ(Slots(), 0u);
    rec_.Tick();
}

}  // namespace
}  // namespace ZQ4
