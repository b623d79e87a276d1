// A spiral record for the GL tests: one primitive orbiting the world's Y axis at radius 10, 20
// degrees a frame, for ever; its ribbon spans the radius (orientation 2), 3 units each side, white.
#pragma once

#include "effects/core/effect_params.h"
#include "effects/tests/effect_harness.h"

namespace qvtest {

inline void WhiteOrbit(Kv::EffectParams& r) {
    qvtools::SetEffectField(r, "instanceRotationMin", {90, 0, 0});
    qvtools::SetEffectField(r, "instanceRotationMax", {90, 0, 0});
    qvtools::SetEffectField(r, "orbitRadius", {10, 10, 0, 95});
    qvtools::SetEffectField(r, "headWidth", {3, 3, 0, 95});
    qvtools::SetEffectField(r, "tailWidth", {3, 3, 0, 95});
    SetField(r, "angularSpeedMin", 20);
    SetField(r, "angularSpeedMax", 20);
    SetField(r, "orientation", 2);
    SetField(r, "emissionPeriod", -1);
    SetField(r, "intervalMin", 200);
    SetField(r, "intervalMax", 200);
    SetField(r, "fadeIn", 0);
    SetField(r, "hold", -1);
    SetField(r, "blendMode", 0);
    for (const char* field : {"centreColourHead", "centreColourTail", "edgeColourHead", "edgeColourTail"})
        SetField(r, field, 0xFFFFFFFFu);
}

}  // namespace qvtest
