// Fuzz target: Ogg Vorbis streams from memory: open, decode plainly and looping (loop points from
// the input's first bytes), seek; every decode fills its count and ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/input_sound/sound_ogg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::Ogg ogg;
    if (!ogg.Open(std::make_unique<ZQ4::MemorySource>(data, size))) return 0;
    std::vector<std::uint8_t> out(16384);
    const auto count = static_cast<std::uint32_t>(out.size());
    if (ogg.Decode(out.data(), count) > count) __builtin_trap();
    const double loopStart = size > 0 ? data[0] / 100.0 : 0.0;
    const double loopEnd = loopStart + (size > 1 ? data[1] / 50.0 : 1.0);
    ogg.TimeSeek(0.0);
    if (ogg.DecodeLooped(out.data(), count, loopEnd, loopStart) > count) __builtin_trap();
    ogg.TimeSeek(ogg.TimeTotal() / 2);
    ogg.TimeTell();
    return 0;
}
