// The device layer: opening the device, wave and Ogg files into buffers, stream rings.
#include "engine/input_sound/sound_dsound8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/input_sound/sound_ogg.h"
#include "engine/input_sound/sound_wave_file.h"
#include "framework/load_log.h"

namespace ZQ4 {

namespace {

using platform::sound::BufferKind;
using platform::sound::Region;

// The most PCM one byte of Vorbis can decode to: one packet per byte at most, and a packet ends
// a block of at most 8192 samples, half of which are new.
constexpr std::uint64_t kMaxFramesPerOggByte = 4096;

// Copies bytes into a locked region: zeros after the source, the rest of the source cut off.
void CopyInto(const Region& r, const std::uint8_t* src, std::size_t n) {
    const std::size_t first = std::min<std::size_t>(n, r.firstBytes);
    std::memcpy(r.first, src, first);
    std::memset(r.first + first, 0, r.firstBytes - first);
    if (r.second == nullptr) return;
    const std::size_t second = std::min<std::size_t>(n - first, r.secondBytes);
    std::memcpy(r.second, src + first, second);
    std::memset(r.second + second, 0, r.secondBytes - second);
}

}  // namespace

bool DSound8::Init(void*, std::uint32_t) {
    device_ = open_ ? open_() : platform::sound::OpenDefaultDevice();
    return device_ != nullptr;
}

std::shared_ptr<platform::sound::Buffer> DSound8::CreateBuffer(std::uint32_t bytes,
                                                               const platform::sound::WaveFormat& format,
                                                               BufferKind kind) {
    return device_ ? device_->CreateBuffer(format, bytes, kind) : nullptr;
}

std::shared_ptr<ComResourceRefDevice> DSound8::CreateStreamBuffer(std::uint32_t bytes, std::uint32_t rate,
                                                                  std::uint32_t channels) {
    if (channels < 1 || channels > 2) return nullptr;
    auto buffer = CreateBuffer(
        bytes, platform::sound::Pcm16Format(rate, static_cast<std::uint16_t>(channels)), BufferKind::Stream);
    return buffer ? std::make_shared<ComResourceRefDevice>(std::move(buffer)) : nullptr;
}

std::shared_ptr<ComResourceRefDevice> DSound8::CreateBufferFromFile(const std::string& path,
                                                                    const PackageSet* set) {
    if (!device_) return nullptr;
    WaveFile wave;
    if (wave.Load(path, set)) {
        auto buffer =
            CreateBuffer(static_cast<std::uint32_t>(wave.data.size()), wave.format, BufferKind::Static);
        Region r;
        if (!buffer || !buffer->Lock(0, 0, platform::sound::kLockEntireBuffer, &r)) return nullptr;
        CopyInto(r, wave.data.data(), wave.data.size());
        buffer->Unlock(r);
        return std::make_shared<ComResourceRefDevice>(std::move(buffer));
    }

    Ogg ogg;
    if (!ogg.Open(path, set)) {
        LogUnreadFile("sound file", path.c_str(), set);
        return nullptr;
    }
    const int channels = ogg.Channels();
    const long rate = ogg.Rate();
    const double seconds = ogg.TimeTotal();
    if (channels > 2 || seconds < 0.0 || !std::isfinite(seconds)) {
        LogUnloadedFile("sound file", path.c_str());
        return nullptr;
    }
    // Whole frames of the length the stream states, never more than its bytes can hold.
    const double samples = std::ceil(seconds * static_cast<double>(rate) * channels);
    const double frames = std::ceil(samples / channels);
    const std::uint64_t blockAlign = static_cast<std::uint64_t>(channels) * 2;
    const std::uint64_t fileBytes = ogg.FileSize();
    const double limit = static_cast<double>(std::min<std::uint64_t>(
        platform::sound::kMaxBufferBytes / blockAlign, fileBytes * kMaxFramesPerOggByte));
    if (frames < 1.0 || frames > limit) {
        LogUnloadedFile("sound file", path.c_str());
        return nullptr;
    }
    const auto bytes = static_cast<std::uint32_t>(frames * static_cast<double>(blockAlign));
    auto buffer = CreateBuffer(
        bytes,
        platform::sound::Pcm16Format(static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(channels)),
        BufferKind::Static);
    Region r;
    if (!buffer || !buffer->Lock(0, 0, platform::sound::kLockEntireBuffer, &r)) return nullptr;
    ogg.TimeSeek(0.0);
    ogg.Decode(r.first, r.firstBytes);
    buffer->Unlock(r);
    return std::make_shared<ComResourceRefDevice>(std::move(buffer));
}

}  // namespace ZQ4
