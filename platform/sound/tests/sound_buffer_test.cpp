// The arithmetic every back end shares, and the recording back end's cursors and locks.
#include <gtest/gtest.h>

#include "platform/sound/recording/recording_device.h"
#include "platform/sound/sound.h"

namespace platform::sound {
namespace {

// The cases pass only with tag 1, one or two channels, 8 or 16 bits, a block align of channels ×
// bits / 8, and a rate from 100 to 200000 inclusive. So stereo 16-bit with align 2 fails, and so
// do rates 99 and 200001.
TEST(SoundFormat, OnlyPlainPcmOfOneOrTwoChannelsAndEightOrSixteenBitsPlays) {
    struct Case {
        std::uint16_t tag, channels, bits, align;
        std::uint32_t rate;
        bool playable;
    } cases[] = {
        {1, 1, 8, 1, 22050, true},   {1, 2, 16, 4, 44100, true},  {1, 1, 16, 2, 100, true},
        {1, 2, 8, 2, 200000, true},  {3, 2, 16, 4, 44100, false}, {0xFFFE, 2, 16, 4, 44100, false},
        {1, 0, 16, 0, 44100, false}, {1, 3, 16, 6, 44100, false}, {1, 2, 24, 6, 44100, false},
        {1, 2, 16, 2, 44100, false}, {1, 2, 16, 4, 99, false},    {1, 2, 16, 4, 200001, false},
    };
    for (const Case& c : cases) {
        WaveFormat f;
        f.formatTag = c.tag;
        f.channels = c.channels;
        f.bitsPerSample = c.bits;
        f.blockAlign = c.align;
        f.samplesPerSec = c.rate;
        EXPECT_EQ(IsPlayable(f), c.playable) << c.tag << " " << c.channels << " " << c.bits << " " << c.rate;
    }
    EXPECT_TRUE(IsPlayable(Pcm16Format(44100, 2)));
    // Four bytes a frame (two channels of two bytes) at 44100 frames a second gives 176400.
    EXPECT_EQ(Pcm16Format(44100, 2).avgBytesPerSec, 176400u);
}

// -2000 is -20 dB, which is an amplitude factor of 10^(-20/20) = 0.1. -600 is -6 dB, about 0.501.
// kVolumeMin gives exact silence.
TEST(SoundFormat, VolumeIsHundredthsOfADecibel) {
    EXPECT_EQ(VolumeToGain(0), 1.0f);
    EXPECT_NEAR(VolumeToGain(-2000), 0.1f, 1e-6f);
    EXPECT_NEAR(VolumeToGain(-600), 0.501f, 1e-3f);
    EXPECT_EQ(VolumeToGain(kVolumeMin), 0.0f);
}

// The ring is 1000 bytes. 900+200 wraps into 100 bytes at 900 and 100 bytes from 0.
// kLockEntireBuffer ignores offset and size. kLockFromWriteCursor starts at the write cursor 800,
// not at 5. A start at the end, zero bytes or more than the ring are refused.
TEST(SoundRing, LockRegionsWrapAndStayInside) {
    struct Case {
        std::uint32_t offset, bytes, flags, write;
        bool ok;
        std::uint32_t firstOffset, firstBytes, secondBytes;
    } cases[] = {
        {0, 100, 0, 0, true, 0, 100, 0},
        {900, 200, 0, 0, true, 900, 100, 100},
        {5, 7, kLockEntireBuffer, 0, true, 0, 1000, 0},
        {5, 300, kLockFromWriteCursor, 800, true, 800, 200, 100},
        {1000, 1, 0, 0, false, 0, 0, 0},
        {0, 0, 0, 0, false, 0, 0, 0},
        {0, 1001, 0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Span span;
        ASSERT_EQ(ResolveLock(c.offset, c.bytes, c.flags, c.write, 1000, &span), c.ok)
            << c.offset << "+" << c.bytes;
        if (!c.ok) continue;
        const RingParts parts = SplitRing(span.offset, span.bytes, 1000);
        EXPECT_EQ(parts.first.offset, c.firstOffset);
        EXPECT_EQ(parts.first.bytes, c.firstBytes);
        EXPECT_EQ(parts.second.bytes, c.secondBytes);
    }
}

// The buffer is taken from the device and kept after the device goes out of scope. Its cursors
// stay at 0 through Play and move only by SetCursors or SetCurrentPosition.
TEST(RecordingSound, CursorsMoveOnlyWhenSetAndBuffersKeepTheirDevice) {
    std::shared_ptr<recording::RecordingBuffer> buffer;
    {
        auto device = recording::RecordingDevice::Create();
        // Six bytes is one and a half 4-byte stereo frames.
        EXPECT_EQ(device->CreateBuffer(Pcm16Format(44100, 2), 6, BufferKind::Static),
                  nullptr);  // not whole frames
        auto made = device->CreateBuffer(Pcm16Format(44100, 2), 0x20000, BufferKind::Stream);
        ASSERT_NE(made, nullptr);
        buffer = device->Last();
    }
    ASSERT_NE(buffer, nullptr);
    std::uint32_t play = 1, write = 1;
    ASSERT_TRUE(buffer->Play(kPlayLooping));
    ASSERT_TRUE(buffer->GetCurrentPosition(&play, &write));
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    buffer->SetCursors(0x100, 0x900);
    Region region;
    // The lock starts at the write cursor 0x900, so the byte written through the region lands at
    // Bytes()[0x900].
    ASSERT_TRUE(buffer->Lock(0, 0x10, kLockFromWriteCursor, &region));
    EXPECT_FALSE(buffer->Lock(0, 0x10, 0, &region)) << "one lock at a time";
    region.first[0] = 7;
    ASSERT_TRUE(buffer->Unlock(region));
    EXPECT_EQ(buffer->Bytes()[0x900], 7);
    ASSERT_TRUE(buffer->SetCurrentPosition(0x8003));
    ASSERT_TRUE(buffer->GetCurrentPosition(&play, &write));
    // 0x8003 is rounded down to a 4-byte frame boundary: 0x8003 − 3 = 0x8000.
    EXPECT_EQ(play, 0x8000u) << "whole frames";
    std::uint32_t status = 0;
    ASSERT_TRUE(buffer->GetStatus(&status));
    EXPECT_EQ(status, kStatusPlaying | kStatusLooping);
    buffer->FinishPlaying();
    ASSERT_TRUE(buffer->GetStatus(&status));
    EXPECT_EQ(status, 0u);
}

}  // namespace
}  // namespace platform::sound
