// The OpenAL back end's pump thread against calls from another thread: rings and one-shots
// started, locked, moved and stopped while the pump feeds and retires them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/sound/sound.h"

namespace platform::sound {
namespace {

TEST(OpenALThreads, PumpAndCallersShareBuffers) {
    setenv("ALSOFT_DRIVERS", "null", 0);
    auto device = OpenDefaultDevice();
    ASSERT_NE(device, nullptr);
    std::vector<std::shared_ptr<Buffer>> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(device->CreateBuffer(Pcm16Format(44100, 2), 0x20000, BufferKind::Stream));
        buffers.push_back(device->CreateBuffer(Pcm16Format(22050, 1), 2048, BufferKind::Static));
    }
    for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            Buffer& b = *buffers[i];
            ASSERT_TRUE(b.Play(i % 2 == 0 ? kPlayLooping : 0));
            Region r;
            if (b.Lock(0, 1024, kLockFromWriteCursor, &r)) {
                r.first[0] = static_cast<std::uint8_t>(round);
                b.Unlock(r);
            }
            std::uint32_t play = 0, write = 0, status = 0;
            b.GetCurrentPosition(&play, &write);
            b.GetStatus(&status);
            b.SetVolume(-(round % 10) * 100);
            if (round % 7 == 0) b.SetCurrentPosition(0);
            if (round % 5 == 0) b.Stop();
        }
        if (round == 100) buffers.resize(buffers.size() - 2);  // some go while the pump may hold them
    }
    buffers.clear();
    device.reset();
}

}  // namespace
}  // namespace platform::sound
