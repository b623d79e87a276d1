// The shine effect; see shine.h.
#include "effects/kinds/shine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "effects/core/effect_manager.h"
#include "effects/core/random.h"
#include "effects/kinds/kind_draw.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

constexpr std::uint32_t kShinePlainFormat = 4;  // position, colour: 16 bytes
constexpr std::uint32_t kScreenFormat = 12;  // + screen UV: 24 bytes
constexpr std::uint32_t kPlainStride = 16, kScreenStride = 24;

// Record offsets of the shine's own fields.
constexpr std::size_t kPlane = 224, kRim = 225, kRadiusStart = 228, kRadiusEnd = 232, kSineScale = 236,
                      kCosineScale = 248, kCentreColour = 260, kRimColour = 268, kColourCurve = 276,
                      kFlickerMode = 278, kFlickerPeriod = 279, kFlickerDepth = 280;

// The table holds the strip indices shared by every shine. It is filled by BuildShineIndices and
// read through ShineIndices.
SharedIndexTable g_shineIndexTable;

}  // namespace

void BuildShineIndices() {
    // Pairs (0, k+1) make the strip 0,1,0,2,0,3… For rim 4 the 8 indices give 6 triangles, and
    // only (1,0,2), (2,0,3) and (3,0,4) have area, which are the fan's sectors.
    std::uint16_t indices[2 * kShineMaxRim];
    for (int k = 0; k < kShineMaxRim; ++k) {
        indices[2 * k] = 0;
        indices[2 * k + 1] = static_cast<std::uint16_t>(k + 1);
    }
    g_shineIndexTable.Build(indices, std::size(indices));
}

void FreeShineIndices() {
    g_shineIndexTable.Free();
}

const std::uint16_t* ShineIndices() {
    return g_shineIndexTable.Data();
}

tEftBase* CreateShineTask(const EffectParams* record, cEftGroup* group) {
    return new tEftShine(record, group);
}

tEftShine::tEftShine(const EffectParams* record, cEftGroup* group) : tEftBase(record, group) {
    // Records are clamped to 2..32 at load; one made otherwise still stays inside the table.
    rim_ = std::min<int>(record->U8(kRim), kShineMaxRim);
    // Both colours start white so a shine drawn before Init is not black.
    for (auto* c : {&centreColour, &rimColour}) c->current = c->start = c->end = Color(0xFFFFFFFFu);
    // Two indices are needed per rim vertex, matching the table layout.
    stripIndexCount = static_cast<std::uint16_t>(2 * rim_);
}

void tEftShine::Init() {
    const EffectParams& r = *record_;
    const float duration = LifeFrames(*this);
    StartFloat(sineScale, r, kSineScale, duration);
    StartFloat(cosineScale, r, kCosineScale, duration);
    StartStoredEasing(centreColour, Color(r.U32(kCentreColour)), Color(r.U32(kCentreColour + 4)), r.U8(kColourCurve),
                      r.U8(kColourCurve + 1), duration);
    StartStoredEasing(rimColour, Color(r.U32(kRimColour)), Color(r.U32(kRimColour + 4)), r.U8(kColourCurve),
                      r.U8(kColourCurve + 1), duration);

    // Depth 30 gives a minimum of 0.7, and depth 0 gives 1.
    flickerMinimum = static_cast<float>(100 - r.U8(kFlickerDepth)) * 0.01f;
    const std::uint8_t mode = r.U8(kFlickerMode);
    // Only the back-and-forth and rising modes build an easing. The none and random modes set
    // brightness directly in Update.
    if (mode != kFlickerBackAndForth && mode != kFlickerRising) return;
    flicker.current = flicker.start = flickerMinimum;
    flicker.end = 1.0f;
    if (flickerMinimum == 1.0f) return;  // depth 0: no flicker
    flicker.mode = mode == kFlickerBackAndForth ? kEasingBackAndForth : kEasingRepeat;
    flicker.curve = kCurveLinear;
    flicker.param = 1.0f;
    // The period byte is the cycle length in frames.
    flicker.duration = static_cast<float>(r.U8(kFlickerPeriod));
    flicker.elapsed = 0;
}

void tEftShine::Update() {
    tEftBase::Update();
    if (!group_ || IsStopped() || fadeState == kFadeWaiting) return;
    const float step = GetStep();
    sineScale.update(step);
    cosineScale.update(step);
    centreColour.update(step);
    rimColour.update(step);
    CalcWorldMatrix(world, group_->attachment, false);
    // Random mode draws a new brightness on every update, between the minimum and 1.
    switch (record_->U8(kFlickerMode)) {
    case kFlickerNone:
        brightness = 1.0f;
        break;
    case kFlickerRandom:
        brightness = RandomFloat(flickerMinimum, 1.0f);
        break;
    default:
        // Modes above 3 leave the easing as built, at 0.
        flicker.update(step);
        brightness = flicker.current;
        break;
    }
    UpdateFade();
}

float tEftShine::Radius() const {
    const EffectParams& r = *record_;
    float radius = r.F32(kRadiusStart);
    // A negative hold (an endless life) keeps the start radius. For start 10, end 20, life 40 and
    // phase time 10 the radius is 12.5.
    if (hold >= 0) {
        const float life = LifeFrames(*this);
        const float f = life != 0.0f ? phaseTime / life : 1.0f;  // a life of 0 is at its end
        radius += (r.F32(kRadiusEnd) - radius) * f;
    }
    // The flicker brightness scales the radius as well as the size scale, so flicker also pulses
    // the shine's size.
    return radius * (group_ ? group_->SizeScale() : 1.0f) * brightness;
}

Vec3 tEftShine::RimOffset(float degrees, float radius) const {
    const float a = degrees * kDegreesToRadians;
    // Separate sine and cosine scales stretch the rim into an ellipse. An unknown plane returns a
    // zero offset, so the rim collapses onto the centre.
    const float s = std::sin(a) * radius * sineScale.current, c = std::cos(a) * radius * cosineScale.current;
    switch (record_->U8(kPlane)) {
    case 0:
    case 1: return {s, c, 0};
    case 2: return {s, 0, c};
    case 3: return {c, s, 0};
    case 4: return {0, s, c};
    case 5: return {c, 0, s};
    case 6: return {0, c, s};
    default: return {};
    }
}

ZQ4::MATRIX tEftShine::PlaneMatrix() const {
    const tCamera* camera = CurrentCamera();
    // Plane 0 faces the camera when one exists; otherwise, and for every other plane, the world
    // matrix is used.
    return record_->U8(kPlane) == 0 && camera ? camera->CameraMatrix() : world;
}

void tEftShine::Render() {
    const auto timer = TimeDraw(*this);
    const std::uint16_t* indices = ShineIndices();
    if (!indices) return;
    SetupFirstLayerMaterial();
    const std::uint8_t hue = group_ ? group_->HueShift() : 0;
    const Color centre = FadedAlpha(ShiftHue(centreColour.current, hue), fadeFactor);
    const Color rim = FadedAlpha(ShiftHue(rimColour.current, hue), fadeFactor);
    const float radius = Radius();

    const std::uint32_t id = layers[0].TextureId();
    if (id > 2 || rim_ < 2) return;  // ids of files draw nothing; fewer than 2 rim vertices no sector
    const bool screen = id != 0;      // "FB" or "RS"
    const auto& global = Bramix::GlobalLayouts();
    if (!global) return;
    // The count is the centre, the rim vertices and two spare vertices.
    const std::uint32_t count = static_cast<std::uint32_t>(rim_) + 3;
    std::uint8_t* vertices =
        Bramix::AllocVertices(*global, screen ? kScreenFormat : kShinePlainFormat, count);
    if (!vertices) return;
    const std::uint32_t stride = screen ? kScreenStride : kPlainStride;
    std::memset(vertices, 0, count * stride);  // the two spare vertices are never indexed

    const Vec3 middle = MatrixRow(world, 3);
    const ZQ4::MATRIX plane = PlaneMatrix();
    const Vec3 middlePixel = PixelOf(middle);
    float cu = 0, cv = 0;
    // The centre's pixel gives the screen UV that the rim UVs are pushed from or pulled toward.
    PixelScreenUV(middlePixel, cu, cv);
    const float k1 = layers[0].F32(36), k2 = layers[0].F32(40);
    std::uint8_t* p = vertices;
    PutVec3(p, middle);
    PutColour(p, centre);
    if (screen) PutFloats(p, {cu, cv});
    // For rim 5 the step is 90, so the angles are 0, 90, 180, 270 and 360; rim_ ≥ 2 keeps the
    // divisor non-zero.
    const float angleStep = 360.0f / static_cast<float>(rim_ - 1);
    float angle = 0;
    for (int i = 1; i <= rim_; ++i) {
        // The offset is turned by the plane's axes only, with no translation, and then placed
        // around the world centre.
        const Vec3 at = middle + Vec3TransformNormal(RimOffset(angle, radius), plane);
        PutVec3(p, at);
        PutColour(p, rim);
        if (screen) {
            float us = 0, vs = 0;
            PixelScreenUV(PixelOf(at), us, vs);
            // A factor of 1 leaves the UV at its own pixel, 1.5 halves its distance from the
            // centre and 2 collapses it onto the centre.
            PutFloats(p, {cu + (2.0f - k1) * (us - cu), cv + (2.0f - k2) * (vs - cv)});
        }
        angle += angleStep;  // the last rim vertex meets the first
    }
    Bramix::SetDrawIndices(indices);
    // The strip draw uses 2 × rim indices from the shared table.
    Bramix::DrawVertices(stripIndexCount, Bramix::kDrawTriangleStrip);
}

}  // namespace Kv
