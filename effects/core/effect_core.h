// Start and end of the effects library's core: the logger, the frame timer, the task manager and
// the random pool, created in this order and destroyed in the reverse one (pool first).
// Primary thread, before the game thread exists and after it has been joined.
#pragma once

#include <cstdint>
#include <string>

namespace Kv {

struct EffectLibrarySettings {
    std::string logName;         // empty: the logger writes nothing
    std::uint8_t noGraphics = 0;  // set: the effect manager creates no GPU resources
    int processors = 0;          // job processors; 0: the processors of the affinity mask
};

void CreateEffectCore(const EffectLibrarySettings& settings);
void DestroyEffectCore();
// The settings of the running library (kept from CreateEffectCore to the end of the run).
const EffectLibrarySettings& EffectSettings();

}  // namespace Kv
