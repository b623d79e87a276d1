// Fuzz target: replay files loaded by the recorder (the id is taken from the input, so every check
// after it is reached). A refused file leaves the recorder's stream alone; an accepted one holds
// streams no longer than the input could carry.
#include <cstddef>
#include <cstdint>

#include "engine/input_sound/input_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < 4 && 5 + i < size; ++i)
        id |= static_cast<std::uint32_t>(data[5 + i]) << (8 * i);
    ZQ4::InputRecorder recorder;
    recorder.SetDevice(0, nullptr);
    recorder.AppendFrame(0, 0x1234);
    if (!recorder.LoadBytes({data, size}, id)) {
        if (recorder.GetWords(0) != std::vector<std::uint16_t>{0x1234}) __builtin_trap();
        return 0;
    }
    for (unsigned i = 0; i < recorder.GetStreamCount(); ++i) {
        if (recorder.GetWords(i).size() * 2 > size * 1032) __builtin_trap();
        if (!recorder.IsFinished(i) && recorder.GetWords(i).empty()) __builtin_trap();
    }
    return 0;
}
