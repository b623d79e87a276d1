// Format checks and the arithmetic every back end shares.
#include "platform/sound/sound.h"

#include <cmath>

namespace platform::sound {

WaveFormat Pcm16Format(std::uint32_t rate, std::uint16_t channels) {
    WaveFormat f;
    f.formatTag = kFormatPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = 16;
    f.blockAlign = static_cast<std::uint16_t>(channels * 2);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

bool IsPlayable(const WaveFormat& f) {
    if (f.formatTag != kFormatPcm) return false;
    if (f.channels != 1 && f.channels != 2) return false;
    if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return false;
    if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return false;
    return f.samplesPerSec >= kMinRate && f.samplesPerSec <= kMaxRate;
}

float VolumeToGain(std::int32_t hundredthsDb) {
    if (hundredthsDb <= kVolumeMin) return 0.0f;
    if (hundredthsDb >= kVolumeMax) return 1.0f;
    return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

RingParts SplitRing(std::uint32_t offset, std::uint32_t bytes, std::uint32_t size) {
    RingParts parts;
    const std::uint32_t toEnd = size - offset;
    parts.first = {offset, bytes < toEnd ? bytes : toEnd};
    if (bytes > toEnd) parts.second = {0, bytes - toEnd};
    return parts;
}

bool ResolveLock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, std::uint32_t writeCursor,
                 std::uint32_t size, Span* out) {
    if ((flags & kLockEntireBuffer) != 0) {
        offset = 0;
        bytes = size;
    } else if ((flags & kLockFromWriteCursor) != 0) {
        offset = writeCursor;
    }
    if (bytes == 0 || bytes > size || offset >= size) return false;
    *out = {offset, bytes};
    return true;
}

}  // namespace platform::sound
