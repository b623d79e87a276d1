// Shared pieces of the sound tests: a sound service on the recording back end whose signal the
// test fires itself, a fake process clock for the fades, and sound files written by the writers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/input_sound/sound_service.h"
#include "framework/tests/temp_dir.h"
#include "platform/clock/clock.h"
#include "platform/sound/recording/recording_device.h"
#include "tools/writers/sound_writers.h"

namespace qvtest {

using platform::sound::recording::RecordingBuffer;
using platform::sound::recording::RecordingDevice;

// The service without its thread: Tick() is one 32 ms tick of the sound signal.
struct RecordingSound {
    std::shared_ptr<RecordingDevice> device = RecordingDevice::Create();
    std::shared_ptr<ZQ4::Sound> sound;

    explicit RecordingSound(bool init = true) {
        ZQ4::SoundOptions options;
        options.openDevice = [d = device] { return d; };
        options.runThread = false;
        sound = ZQ4::Sound::Create(options);
        if (init) {
            EXPECT_TRUE(sound->Init(nullptr));
        }
    }
    void Tick() { sound->GetSignal().Fire(); }
};

// The process clock, replaced while the object lives; fades read it.
struct FakeTime {
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>(1000000000ull);
    std::shared_ptr<platform::IClock> previous;
    FakeTime() { previous = platform::SetClock(clock); }
    ~FakeTime() { platform::SetClock(previous); }
    void AdvanceMs(std::uint64_t ms) { clock->AdvanceMs(ms); }
};

inline std::string AsText(const qvtools::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// An Ogg Vorbis file of a tone.
inline qvtools::Bytes ToneOgg(double hz, double seconds, std::uint32_t rate = 44100,
                              std::uint16_t channels = 2, const qvtools::OggOptions& options = {}) {
    return qvtools::WriteOggVorbis(qvtools::Synthesize(qvtools::ToneDescription(hz, seconds, rate, channels)),
                                   rate, channels, options);
}

// The 16-bit samples of bytes.
inline std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes, std::size_t from = 0,
                                         std::size_t count = std::string::npos) {
    std::vector<std::int16_t> out;
    for (std::size_t i = from; i + 1 < bytes.size() && out.size() < count; i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

inline int Peak(const std::vector<std::int16_t>& samples) {
    int peak = 0;
    for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

}  // namespace qvtest
