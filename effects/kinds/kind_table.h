// The effect kinds as the effect manager sees them: per kind (1 to 10) the task factory and the
// shared index lists it builds at start-up, and the sources of the effect-manager programs the
// kinds draw with. Each kind fills its own row in kind_table.cpp.
#pragma once

#include "effects/core/effect_manager.h"
#include "effects/graphics/bramix.h"

namespace Kv {

struct EffectKindEntry {
    EffectTaskFactory create = nullptr;      // null: the kind has no task yet
    void (*buildSharedIndices)() = nullptr;  // index lists every task of the kind draws with
    void (*freeSharedIndices)() = nullptr;
};

// The row of a kind; an empty row outside 1 to 10.
const EffectKindEntry& EffectKindRow(int kind);
// The kinds whose shared index lists the effect manager builds, in building order.
constexpr int kSharedIndexKinds[] = {1, 3, 2, 5};  // PARTICLE, RING, SHINE, ELECT

// The source of effect-manager program 0 to 9 (ring draw modes) or 13 (particle cells); null for a
// program no kind supplies yet and for every other number.
const Bramix::ShaderContainer* KindProgramContainer(int program);
// The screen-copy program 10 (spiral and trail ribbons).
const Bramix::ShaderContainer& ScreenCopyProgramContainer();

}  // namespace Kv
