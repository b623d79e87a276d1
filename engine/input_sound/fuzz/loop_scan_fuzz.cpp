// Fuzz target: the loop-file scan, whole and fed in pieces; both must find the same values.
#include <cstddef>
#include <cstdint>

#include "engine/input_sound/sound_loop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ZQ4::LoopScan whole = ZQ4::ScanLoopBytes(data, size);
    ZQ4::LoopScanner pieces;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 23;
    for (std::size_t at = 0; at < size; at += step)
        pieces.Feed(data + at, size - at < step ? size - at : step);
    if (pieces.Result().start != whole.start || pieces.Result().length != whole.length) __builtin_trap();
    if (auto points = ZQ4::LoopPointsOf(whole, 44100); points && !(points->end > points->start))
        __builtin_trap();
    return 0;
}
