// One refill of a streaming player: a quarter of the ring (32 KB, 186 ms of 44.1 kHz stereo)
// decoded from Ogg Vorbis in 4 KB reads and written into a locked ring, as the sound thread does
// at most once per 32 ms tick per stream; and the bare decode of a quarter for comparison.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/input_sound/sound_service.h"
#include "engine/input_sound/sound_streaming.h"
#include "platform/sound/recording/recording_device.h"
#include "tools/writers/sound_writers.h"

namespace {

constexpr std::uint32_t kQuarter = ZQ4::StreamingSoundPlayer::kQuarterBytes;

// A 10 s stereo piece (chord and noise, so it does not compress to nothing) in a temporary file.
std::string MusicFile() {
    static const std::string path = [] {
        qvtools::SoundDescription d;
        d.channels = 2;
        for (double hz : {220.0, 277.0, 330.0}) {
            qvtools::SoundPart p;
            p.frequency = hz;
            p.seconds = 10.0;
            p.at = 0.0;
            p.amplitude = 0.2;
            d.parts.push_back(p);
        }
        qvtools::SoundPart noise;
        noise.kind = qvtools::SoundPart::Kind::Noise;
        noise.seconds = 10.0;
        noise.at = 0.0;
        noise.amplitude = 0.05;
        d.parts.push_back(noise);
        const auto bytes = qvtools::WriteOggVorbis(qvtools::Synthesize(d), 44100, 2);
        const std::string file = (std::filesystem::temp_directory_path() / "qv_bench_music.ogg").string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }();
    return path;
}

void BM_Refill(benchmark::State& state) {
    auto device = platform::sound::recording::RecordingDevice::Create();
    ZQ4::SoundOptions options;
    options.openDevice = [device] { return device; };
    options.runThread = false;
    auto sound = ZQ4::Sound::Create(options);
    sound->Init(nullptr);
    ZQ4::StreamingSoundPlayer player;
    if (!player.Open(sound, MusicFile(), true)) {
        state.SkipWithError("no stream");
        return;
    }
    auto ring = device->Last();
    auto& core = *player.GetCore();
    for (auto _ : state) {
        std::lock_guard lock(core.mutex);
        // The write cursor just inside quarter L: one quarter is due.
        ring->SetCursors(core.write, core.last + 0x100);
        benchmark::DoNotOptimize(ZQ4::StreamingSoundPlayer::StreamUpdate(core));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kQuarter);
}
BENCHMARK(BM_Refill)->Unit(benchmark::kMicrosecond);

void BM_DecodeQuarter(benchmark::State& state) {
    ZQ4::Ogg ogg;
    if (!ogg.Open(MusicFile(), nullptr)) {
        state.SkipWithError("no stream");
        return;
    }
    std::vector<std::uint8_t> out(kQuarter);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ogg.DecodeLooped(out.data(), kQuarter, 1e300, 0.0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kQuarter);
}
BENCHMARK(BM_DecodeQuarter)->Unit(benchmark::kMicrosecond);

}  // namespace
