// The sound service: no device means no buffers and a line in the log; the signal drops a slot
// that throws and keeps the others; buffers outlive the service.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/input_sound/tests/sound_fixture.h"
#include "platform/log/tests/log_capture.h"

namespace ZQ4 {
namespace {

using qvtest::LogCapture;

// The device factory hands back an empty pointer, so Init fails and the thread never starts. Every
// later creation call then returns null instead of throwing, and SharedFromThis still yields the
// object that Create made.
TEST(SoundService, WithoutADeviceInitIsFalseAndNothingIsMade) {
    SoundOptions options;
    options.openDevice = [] { return std::shared_ptr<platform::sound::Device>(); };
    auto sound = Sound::Create(options);
    EXPECT_FALSE(sound->Init(nullptr));
    EXPECT_FALSE(sound->ThreadRunning());
    // The size, rate and channel count are all accepted values here, so the null comes from the
    // missing device alone.
    EXPECT_EQ(sound->CreateStreamBuffer(0x20000, 44100, 2), nullptr);
    EXPECT_EQ(sound->CreateBufferFromFile("anything.wav", nullptr), nullptr);
    EXPECT_EQ(sound->SharedFromThis(), sound);
}

TEST(SoundService, StreamBuffersAreSixteenBitRingsOfOneOrTwoChannels) {
    qvtest::RecordingSound rec;
    auto ring = rec.sound->CreateStreamBuffer(0x20000, 22050, 1);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->Get()->Format().bitsPerSample, 16);
    // avgBytesPerSec is 22050 Hz × 1 channel × 2 bytes = 44100, which matches a 16-bit mono ring.
    EXPECT_EQ(ring->Get()->Format().avgBytesPerSec, 44100u);
    EXPECT_EQ(rec.sound->CreateStreamBuffer(0x20000, 22050, 3), nullptr);
    EXPECT_EQ(rec.sound->CreateStreamBuffer(0x20000, 0, 2), nullptr);
    // A buffer outlives the service and its device object.
    rec.sound.reset();
    EXPECT_TRUE(ring->Get()->Play(platform::sound::kPlayLooping));
}

TEST(SoundService, ThrowingSlotIsLoggedAndDisconnectedTheOthersTickOn) {
    LogCapture log;
    qvtest::RecordingSound rec;
    SoundSignal& signal = rec.sound->GetSignal();
    int before = 0, after = 0, throws = 0;
    signal.Connect([&] { ++before; });
    signal.Connect([&] {
        ++throws;
        throw std::runtime_error("refill failed");
    });
    signal.Connect([&](const SoundSignal::Connection& self) {
        if (++after == 3) self.disconnect();
    });
    // Over four ticks the first slot runs every time and the throwing slot runs once before it is
    // dropped. The third slot disconnects itself on its third call. That leaves one slot, and the
    // log holds the exception text.
    for (int i = 0; i < 4; ++i) rec.Tick();
    EXPECT_EQ(before, 4);
    EXPECT_EQ(throws, 1);
    EXPECT_EQ(after, 3);
    EXPECT_TRUE(log.Has("refill failed"));
    EXPECT_EQ(signal.SlotCount(), 1u);
    // Release disconnects the remaining slot and drops the device, so buffer creation fails
    // afterwards.
    rec.sound->Release();
    EXPECT_EQ(signal.SlotCount(), 0u);
    EXPECT_EQ(rec.sound->CreateStreamBuffer(0x20000, 22050, 1), nullptr) << "released: no device";
}

}  // namespace
}  // namespace ZQ4
