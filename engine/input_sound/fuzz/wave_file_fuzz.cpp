// Fuzz target: wave files, packed or RIFF; whatever is accepted is playable PCM of whole frames
// that lie inside the input.
#include <cstddef>
#include <cstdint>

#include "engine/input_sound/sound_wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    ZQ4::WaveFile wave;
    if (!wave.Parse(source)) return 0;
    if (!platform::sound::IsPlayable(wave.format) || wave.data.empty() || wave.data.size() > size ||
        wave.data.size() % wave.format.blockAlign != 0)
        __builtin_trap();
    return 0;
}
