// Fuzz target: loop-point files read through the package reader, as a stream's loop is found.
// Read in the reader's chunks, the points must be those of the whole file scanned at once.
#include <cstddef>
#include <cstdint>

#include "engine/input_sound/sound_loop_file.h"
#include "framework/fuzz/fuzz_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::OneFilePackage package("fuzz.sfl", data, size);
    if (!package.Ok()) __builtin_trap();
    const std::uint32_t rate = size > 0 ? 1 + data[size - 1] * 397u : 44100;
    const auto read = ZQ4::ReadLoopPoints("fuzz.sfl", rate, package.Set());
    const auto whole = ZQ4::LoopPointsOf(ZQ4::ScanLoopBytes(data, size), rate);
    if (read.has_value() != whole.has_value()) __builtin_trap();
    if (read && (read->start != whole->start || read->end != whole->end || !(read->end > read->start)))
        __builtin_trap();
    return 0;
}
