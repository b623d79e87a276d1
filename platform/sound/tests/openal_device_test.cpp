// The OpenAL back end, mixed sample by sample through a loopback device: rings play their
// quarters in order and lap over old contents, one-shots end at position 0, stops keep the place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sound/sound.h"

namespace platform::sound {
namespace {

constexpr std::uint32_t kRate = 44100;

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = OpenLoopbackDevice(kRate);
        if (!device_) GTEST_SKIP() << "no loopback device";
    }

    // Fills frames [from, to) of a 16-bit stereo buffer with one value.
    static void Fill(Buffer& buffer, std::uint32_t fromFrame, std::uint32_t toFrame, std::int16_t value) {
        Region r;
        ASSERT_TRUE(buffer.Lock(fromFrame * 4, (toFrame - fromFrame) * 4, 0, &r));
        auto put = [value](std::uint8_t* p, std::uint32_t bytes) {
            for (std::uint32_t i = 0; i + 1 < bytes; i += 2) std::memcpy(p + i, &value, 2);
        };
        put(r.first, r.firstBytes);
        if (r.second) put(r.second, r.secondBytes);
        ASSERT_TRUE(buffer.Unlock(r));
    }

    std::vector<std::int16_t> Render(std::uint32_t frames) {
        std::vector<std::int16_t> out(std::size_t{frames} * 2);
        device_->Render(out.data(), frames);
        return out;
    }

    // The values the left channel holds steady for at least 64 frames, in order (dither and the
    // short ramps at starts are ignored).
    static std::vector<int> Plateaus(const std::vector<std::int16_t>& stereo) {
        std::vector<int> values;
        std::size_t runStart = 0;
        const std::size_t frames = stereo.size() / 2;
        for (std::size_t i = 1; i <= frames; ++i) {
            if (i < frames && std::abs(stereo[i * 2] - stereo[runStart * 2]) <= 4) continue;
            if (i - runStart >= 64) {
                const int v = stereo[runStart * 2];
                if (values.empty() || std::abs(values.back() - v) > 4) values.push_back(v);
            }
            runStart = i;
        }
        for (int& v : values) v = (v + 50) / 100 * 100;  // to the nearest hundred
        return values;
    }

    std::shared_ptr<LoopbackDevice> device_;
};

constexpr std::uint32_t kQuarterFrames = 0x8000 / 4;

TEST_F(LoopbackTest, RingPlaysItsQuartersInOrderAndLapsOverOldContents) {
    auto ring = device_->CreateBuffer(Pcm16Format(kRate, 2), 0x20000, BufferKind::Stream);
    ASSERT_NE(ring, nullptr);
    for (std::uint32_t q = 0; q < 4; ++q)
        Fill(*ring, q * kQuarterFrames, (q + 1) * kQuarterFrames, 1000 * (q + 1));
    ASSERT_TRUE(ring->Play(kPlayLooping));

    // Into the first quarter: the write cursor runs ahead of the play cursor, inside the ring.
    auto first = Render(kQuarterFrames / 2);
    std::uint32_t play = 0, write = 0;
    ASSERT_TRUE(ring->GetCurrentPosition(&play, &write));
    EXPECT_NEAR(play, kQuarterFrames / 2 * 4, 4 * 441);
    EXPECT_GT(write, play);
    EXPECT_LT(write, 0x10000u);

    // A write ahead of the write cursor is heard when playback gets there; the rest laps over
    // what the ring held before.
    Fill(*ring, 2 * kQuarterFrames, 3 * kQuarterFrames, 7000);
    auto rest = Render(kQuarterFrames * 6);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(Plateaus(first), (std::vector<int>{1000, 2000, 7000, 4000, 1000, 2000, 7000}));
    std::uint32_t status = 0;
    ASSERT_TRUE(ring->GetStatus(&status));
    EXPECT_EQ(status, kStatusPlaying | kStatusLooping);
}

TEST_F(LoopbackTest, OneShotEndsStoppedAtTheStart) {
    auto once = device_->CreateBuffer(Pcm16Format(kRate, 2), 4410 * 4, BufferKind::Static);
    ASSERT_NE(once, nullptr);
    Fill(*once, 0, 4410, 5000);
    ASSERT_TRUE(once->Play(0));
    auto out = Render(8820);
    EXPECT_EQ(Plateaus(out), (std::vector<int>{5000, 0}));
    std::uint32_t status = 1, play = 1, write = 1;
    ASSERT_TRUE(once->GetStatus(&status));
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(once->GetCurrentPosition(&play, &write));
    EXPECT_EQ(play, 0u);
}

TEST_F(LoopbackTest, StopKeepsThePlaceAndPlayGoesOnFromThere) {
    for (BufferKind kind : {BufferKind::Static, BufferKind::Stream}) {
        auto buffer = device_->CreateBuffer(Pcm16Format(kRate, 2), 8820 * 4, kind);
        ASSERT_NE(buffer, nullptr);
        Fill(*buffer, 0, 4410, 1000);
        Fill(*buffer, 4410, 8820, 2000);
        ASSERT_TRUE(buffer->Play(0));
        Render(2205);
        ASSERT_TRUE(buffer->Stop());
        std::uint32_t play = 0, write = 0;
        ASSERT_TRUE(buffer->GetCurrentPosition(&play, &write));
        EXPECT_NEAR(play, 2205 * 4, 4 * 64);
        EXPECT_EQ(Plateaus(Render(2000)), (std::vector<int>{0}));
        ASSERT_TRUE(buffer->Play(0));
        auto out = Render(8820);
        EXPECT_EQ(Plateaus(out), (std::vector<int>{1000, 2000, 0}));
        // About a quarter of the first half was left to play (the resumed start fades in).
        std::size_t step = 0;
        while (step < out.size() / 2 && out[step * 2] < 1500) ++step;
        EXPECT_NEAR(static_cast<double>(step), 2205.0, 64.0)
            << (kind == BufferKind::Static ? "static" : "stream");
    }
}

TEST_F(LoopbackTest, VolumeScalesTheSamples) {
    auto buffer = device_->CreateBuffer(Pcm16Format(kRate, 2), 4410 * 4, BufferKind::Static);
    ASSERT_NE(buffer, nullptr);
    Fill(*buffer, 0, 4410, 10000);
    ASSERT_TRUE(buffer->SetVolume(-600));
    EXPECT_FALSE(buffer->SetVolume(1));
    ASSERT_TRUE(buffer->Play(kPlayLooping));
    EXPECT_EQ(Plateaus(Render(4000)), (std::vector<int>{5000}));
    ASSERT_TRUE(buffer->SetVolume(kVolumeMin));
    EXPECT_EQ(Plateaus(Render(4000)).back(), 0);
}

TEST(OpenALDevice, OutputDeviceMakesBuffersOfPlayableFormatsOnly) {
    setenv("ALSOFT_DRIVERS", "null", 0);
    auto device = OpenDefaultDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device->CreateBuffer(Pcm16Format(22050, 1), 2048, BufferKind::Static), nullptr);
    WaveFormat bad = Pcm16Format(44100, 2);
    bad.bitsPerSample = 24;
    EXPECT_EQ(device->CreateBuffer(bad, 2048, BufferKind::Static), nullptr);
    EXPECT_EQ(device->CreateBuffer(Pcm16Format(44100, 2), 0, BufferKind::Static), nullptr);
    EXPECT_EQ(device->CreateBuffer(Pcm16Format(44100, 2), kMaxBufferBytes + 1, BufferKind::Static), nullptr);
    // A buffer outlives the device object it came from and still plays.
    auto buffer = device->CreateBuffer(Pcm16Format(44100, 2), 0x20000, BufferKind::Stream);
    device.reset();
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->Play(kPlayLooping));
    EXPECT_TRUE(buffer->Stop());
}

}  // namespace
}  // namespace platform::sound
