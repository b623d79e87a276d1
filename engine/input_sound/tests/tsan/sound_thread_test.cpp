// The sound thread against game-thread calls: refills, fades and volume changes of players and
// controllers from both threads at once, and the service destroyed by one of its own slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/input_sound/sound_player.h"
#include "engine/input_sound/sound_streaming.h"
#include "engine/input_sound/sound_volume.h"
#include "engine/input_sound/tests/sound_fixture.h"

namespace ZQ4 {
namespace {

// The service's own thread, ticking on a clock that never sleeps.
std::shared_ptr<Sound> ThreadedSound(const std::shared_ptr<qvtest::RecordingDevice>& device) {
    SoundOptions options;
    options.openDevice = [device] { return device; };
    options.clock = std::make_shared<platform::FakeClock>();
    auto sound = Sound::Create(options);
    EXPECT_TRUE(sound->Init(nullptr));
    EXPECT_TRUE(sound->ThreadRunning());
    return sound;
}

// Waits for an event of another thread (not for time to pass): a few seconds at most.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

TEST(SoundThread, PlayersAndControllersTakeCallsFromBothThreads) {
    qvtest::TempDir dir;
    dir.Write("a.ogg", qvtest::AsText(qvtest::ToneOgg(440, 0.5, 22050, 2)));
    dir.Write(
        "b.wav",
        qvtest::AsText(qvtools::WriteRiffWave(qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.05)))));
    auto device = qvtest::RecordingDevice::Create();
    auto sound = ThreadedSound(device);

    auto master = std::make_shared<VolumeController>(sound);
    auto stream = std::make_shared<StreamingSoundPlayer>();
    auto se = std::make_shared<SoundPlayer>();
    ASSERT_TRUE(se->Open(sound, dir.Path("b.wav"), nullptr));
    master->Add(se);
    master->Add(stream);
    std::atomic<int> ticks{0};
    sound->GetSignal().Connect([&] { ++ticks; });

    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(stream->Open(sound, dir.Path("a.ogg"), round % 2 == 0));
        stream->Play();
        stream->StreamFade(0.2f, 1, 1.0f);
        master->Fade(static_cast<float>(round % 3) / 2.0f, 1.0f, 0);
        for (int i = 0; i < 20; ++i) {
            if (auto ring = device->Last())
                ring->SetCursors(static_cast<std::uint32_t>(i) * 0x1800 % 0x20000,
                                 static_cast<std::uint32_t>(i) * 0x1800 % 0x20000 + 0x800);
            stream->StreamGetPos();
            stream->StreamSetPos(i * 10);
            stream->SetVolume(0.5f);
            master->SetVolume(0.25f * (i % 4));
            se->SetVolume(0.9f);
            se->Play(i % 2 == 0);
        }
        stream->StreamFadeOut(1, 1.0f, nullptr);
        stream->Stop();
    }
    EXPECT_TRUE(Eventually([&] { return ticks.load() > 10; }));
    stream.reset();
    master.reset();
    sound->Release();
}

TEST(SoundThread, ServiceReleasedByItsOwnSlotEndsItsThread) {
    auto device = qvtest::RecordingDevice::Create();
    auto sound = ThreadedSound(device);
    std::atomic<bool> released{false};
    // The slot holds the last owner of something that holds the service; the flag is set once the
    // service has gone.
    std::shared_ptr<int> holder(new int(0), [sound, &released](int* p) mutable {
        sound.reset();
        released = true;
        delete p;
    });
    sound->GetSignal().Connect([holder = std::move(holder)](const SoundSignal::Connection& self) mutable {
        self.disconnect();
        holder.reset();
    });
    sound.reset();
    EXPECT_TRUE(Eventually([&] { return released.load(); }));
}

}  // namespace
}  // namespace ZQ4
