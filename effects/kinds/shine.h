// Kv::tEftShine (kind 2, "SHINE"): a light-source glow. One fan of triangles from a centre vertex
// to c rim vertices on an ellipse, centre and rim colours eased over the life, a radius running
// linearly from a start to an end value (times an optional flicker), in one of six planes of the
// world matrix or facing the camera; the screen fan samples the screen through a lens mapping.
//
// Threads: the constructor, Init and Render on the game thread; Update as a job of the sweep pass
// (it touches only the task's own state). The strip table is built with the effect manager.
#pragma once

#include <cstdint>

#include "effects/kinds/effect_task.h"
#include "effects/values/color.h"
#include "effects/values/easing.h"
#include "framework/maths.h"

namespace Kv {

// The strip table serves up to this many rim vertices (records are clamped to 2..32 at load).
constexpr int kShineMaxRim = 32;

enum ShineFlicker : std::uint8_t { kFlickerNone = 0, kFlickerBackAndForth = 1, kFlickerRising = 2, kFlickerRandom = 3 };

class tEftShine : public tEftBase {
public:
    tEftShine(const EffectParams* record, cEftGroup* group);

    // The stored easings over the life; the flicker easing for flicker modes 1 and 2.
    void Init() override;
    // The base update, then (running and past the start delay) the easings, the world matrix, the
    // brightness and the fade.
    void Update() override;
    std::uint8_t GetKind() const override { return 2; }
    void Render() override;

    // The drawn radius: start, or linear from start to end over the life with a finite hold; times
    // the group's size scale and the brightness.
    float Radius() const;
    // The rim offset of angle (degrees) in the plane's local axes, before the plane's matrix.
    Vec3 RimOffset(float degrees, float radius) const;
    // The matrix whose rows turn rim offsets into world space (the camera's for plane 0).
    ZQ4::MATRIX PlaneMatrix() const;
    int RimCount() const { return rim_; }

    ZQ4::MATRIX world = ZQ4::MATRIX::Identity();
    cEasing<float> sineScale, cosineScale;
    cEasing<Color> centreColour, rimColour;
    cEasing<float> flicker;
    float flickerMinimum = 1.0f;
    float brightness = 1.0f;
    std::uint16_t stripIndexCount = 0;

private:
    int rim_ = 0;
};

// The shared strip table: 0, 1, 0, 2, ..., 0, 32 (64 indices), built once with the effect manager.
void BuildShineIndices();
void FreeShineIndices();
// Null outside the effect manager's life.
const std::uint16_t* ShineIndices();

tEftBase* CreateShineTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
