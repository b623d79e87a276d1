// The kinds' rows; see kind_table.h. A kind's issue fills its row (factory, index lists) and, for
// RING and PARTICLE, the program sources below.
#include "effects/kinds/kind_table.h"

#include "effects/kinds/blur.h"
#include "effects/kinds/elect.h"
#include "effects/kinds/particle.h"
#include "effects/kinds/ring.h"
#include "effects/kinds/ripple.h"
#include "effects/kinds/shine.h"
#include "effects/kinds/spark.h"
#include "effects/kinds/spiral.h"
#include "effects/kinds/trail.h"

namespace Kv {

namespace {

// Index 0 is unused: kinds are 1 PARTICLE, 2 SHINE, 3 RING, 4 SPIRAL, 5 ELECT, 6 SPARK, 7 RIPPLE,
// 8 BLUR, 9 ZANBBD, 10 ZANPLU.
const EffectKindEntry kKindRows[kEffectKindCount + 1] = {
    {},  // unused
    {&CreateParticleTask, &BuildParticleIndexLists, &FreeParticleIndexLists},  // PARTICLE
    {&CreateShineTask, &BuildShineIndices, &FreeShineIndices},  // SHINE
    {&CreateRingTask, &BuildRingIndices, &FreeRingIndices},  // RING
    {&CreateSpiralTask, nullptr, nullptr},  // SPIRAL
    {&CreateElectTask, &BuildElectIndices, &FreeElectIndices},  // ELECT
    {&CreateSparkTask, nullptr, nullptr},  // SPARK
    {&CreateRippleTask, nullptr, nullptr},  // RIPPLE
    {&CreateBlurTask, nullptr, nullptr},  // BLUR
    {&CreateZanbbdTask, nullptr, nullptr},  // ZANBBD
    {&CreateZanpluTask, nullptr, nullptr},  // ZANPLU
};

}  // namespace

const EffectKindEntry& EffectKindRow(int kind) {
    if (kind < 1 || kind > kEffectKindCount) return kKindRows[0];
    return kKindRows[kind];
}

const Bramix::ShaderContainer* KindProgramContainer(int program) {
    // Programs 0 to 9 (RING) and 13 (PARTICLE cells) come with their kinds.
    if (program >= kEffectProgramRing0 && program < kEffectProgramRing0 + 10) return RingProgramContainer(program);
    if (program == kEffectProgramParticleCell) return &ParticleCellProgramContainer();
    return nullptr;
}

}  // namespace Kv
