// The SPARK kind: task, sparks and their drawing; see spark.h.
#include "effects/kinds/spark.h"

#include <algorithm>
#include <cmath>

#include "effects/core/effect_manager.h"
#include "effects/core/random.h"
#include "effects/kinds/draw_rules.h"
#include "effects/values/collision.h"
#include "effects/values/easing.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// v in the instance's axes, without its position.
Vec3 Rotate(const ZQ4::MATRIX& m, const Vec3& v) {
    // Only the 3x3 part of m is applied: each component of v weights one of the first three rows,
    // and row 3 (the translation) is left out, so the result stays a direction.
    return MatrixRow(m, 0) * v.x + MatrixRow(m, 1) * v.y + MatrixRow(m, 2) * v.z;
}
bool IsWide(const EffectParams& r) {
    // True when either width range's maximum (the f32 four bytes after each minimum) is not within
    // kZero of 0; the constructor uses this to choose the ribbon layout.
    return std::fabs(r.F32(spark::kHeadWidthMin + 4)) + std::fabs(r.F32(spark::kTailWidthMin + 4)) >= kZero;
}

}  // namespace

// --- sparks -----------------------------------------------------------------------------------

tEftSpark& cEftSparkPrim::Owner() const {
    // The task's constructor binds each pool entry to its tEftSpark, and this cast relies on that
    // binding.
    return *static_cast<tEftSpark*>(task);
}

void cEftSparkPrim::PickDurations() {
    const EffectParams& r = *task->GetParams();
    // Each phase is a random integer drawn from one of the record's s16 min/max pairs at 240, 244
    // and 248; the total life is their sum, narrowed to 16 bits.
    fadeIn = static_cast<std::int16_t>(RandomInt(r.S16(spark::kFadeInRange), r.S16(spark::kFadeInRange + 2)));
    hold =
        static_cast<std::int16_t>(RandomInt(r.S16(spark::kFadeInRange + 4), r.S16(spark::kFadeInRange + 6)));
    fadeOut =
        static_cast<std::int16_t>(RandomInt(r.S16(spark::kFadeInRange + 8), r.S16(spark::kFadeInRange + 10)));
    total = static_cast<std::int16_t>(fadeIn + hold + fadeOut);
}

bool cEftSparkPrim::Launch(cEftInsBase* by) {
    if (!IsFree() || !by) return false;
    cEftPrimBase::Launch(by);
    tEftSpark& owner = Owner();
    const EffectParams& r = *owner.GetParams();
    const cEftGroup* group = by->group ? by->group : owner.Group();
    const float scale = group ? group->SizeScale() : 1.0f;
    colours.a = colours.b = Color(0xFFFFFFFFu);

    // a is the tilt away from the instance's z axis, drawn from the record's cone range in
    // degrees; b is a random heading around that axis.
    const float a = RandomFloat(r.S16(spark::kConeMin), r.S16(spark::kConeMax)) * kDegreesToRadians;
    const float b = RandomFloat(0.0f, 360.0f) * kDegreesToRadians;
    const ZQ4::MATRIX& m = by->matrix;
    // This is a spherical direction about local z: a = 0 gives (0, 0, 1), and a = 90° with b = 0
    // gives (0, -1, 0); in local axes it is always unit length.
    const Vec3 d = Rotate(m, {std::sin(a) * std::sin(b), -std::sin(a) * std::cos(b), std::cos(a)});
    // Acceleration and launch speed share that direction, and both are scaled by the group's size
    // scale.
    acceleration = d * (r.F32(spark::kAcceleration) * scale);
    velocity = d * (RandomFloat(r.F32(spark::kSpeedMin), r.F32(spark::kSpeedMax)) * scale);
    riseSpeed = scale * r.F32(spark::kRiseSpeed);
    width.a = RandomFloat(r.F32(spark::kHeadWidthMin), r.F32(spark::kHeadWidthMin + 4));
    width.b = RandomFloat(r.F32(spark::kTailWidthMin), r.F32(spark::kTailWidthMin + 4));
    // Counts beyond the buffer are kept to it.
    pointCount = static_cast<std::uint8_t>(std::clamp<std::int32_t>(
        RandomInt(r.U8(spark::kPointsMin), r.U8(spark::kPointsMax)), 0, r.U8(spark::kPointsMax)));
    // The buffer is allocated on the first launch at the task's point capacity and is reused by
    // every later launch.
    if (!points) points = std::make_unique<Vec3[]>(owner.pointCapacity);

    // With t = b + 180°, (-r sin t, r cos t) equals (r sin b, -r cos b), so the start point lies
    // on the start-radius circle at the same heading as the flight direction.
    const float t = b + 180.0f * kDegreesToRadians;
    const float radius = r.F32(spark::kStartRadius);
    const Vec3 start = Rotate(m, {-radius * std::sin(t), radius * std::cos(t), 0.0f}) * scale;
    const Vec3 origin = MatrixRow(m, 3) + start;
    // Every slot up to the capacity starts at the origin, so trail shifts pull in this point
    // rather than positions left from an earlier life.
    for (std::uint8_t k = 0; k < owner.pointCapacity; ++k) points[k] = origin;

    switch (r.U8(spark::kRiseMode)) {
        case 0: riseDirection = {0, 1, 0}; break;
        // Mode 1 rises along the cone direction of tilt a at heading t, which is the flight
        // direction with its sideways part reversed.
        case 1: riseDirection = Rotate(m, {std::sin(a) * std::sin(t), -std::sin(a) * std::cos(t), std::cos(a)}); break;
        default: break;  // kept from the last launch ((0, 1, 0) before the first)
    }
    return true;
}

void cEftSparkPrim::Update() {
    if (IsFree()) return;
    tEftSpark& owner = Owner();
    const EffectParams& r = *owner.GetParams();
    const float step = owner.GetStep();

    // Life fraction: an age of 5 with a total of 20 gives 0.25; a total below kZero gives 0.
    const float u = total < kZero ? 0.0f : std::clamp(age / static_cast<float>(total), 0.0f, 1.0f);
    colours.a = Color(r.U32(spark::kTailColourBirth)).lerp(u, Color(r.U32(spark::kTailColourDeath)));
    colours.b = Color(r.U32(spark::kHeadColourBirth)).lerp(u, Color(r.U32(spark::kHeadColourDeath)));

    // Counts the whole frames crossed this step: age 2.6 with step 1.5 crosses 3 and 4, giving 2
    // shifts; each shift moves the trail back one place while the head keeps its position.
    const std::int32_t shifts = Truncate(age + step) - Truncate(age);
    for (std::int32_t n = 0; n < shifts; ++n)
        for (int k = pointCount - 1; k >= 1; --k) points[k] = points[k - 1];

    if (pointCount > 0) {
        points[0] = points[0] + velocity * step;
        // The vector from CalcGravity is added to the head once per point, and only while the
        // record's f32 at 172 is not within kZero of 0.
        if (std::fabs(r.F32(172)) >= kZero) {
            const Vec3 g = owner.CalcGravity(age);
            for (std::uint8_t k = 0; k < pointCount; ++k) points[0] = points[0] + g;
        }
    }

    bool bounced = false;
    cEftGroup* group = owner.Group();
    // A spark of fewer than two points has no segment to test.
    if (pointCount >= 2 && owner.IsCollisionEnabled() && group && !group->collisionShapes.empty()) {
        // The test line is the newest segment, from point 1 to the head, with the head width as
        // its width.
        const cCollisionLine line(width.a, cAttachment(points[1]), cAttachment(points[0]));
        for (const auto& shape : group->collisionShapes) {
            HitResult hit;
            if (!shape || !shape->hitLine(&line, &hit)) continue;
            // The head is placed at the hit point, pushed off the surface by the normal vector.
            points[0] = hit.point + hit.normal;
            // The velocity is replaced by the normal scaled by half the old speed, so a speed of
            // 10 leaves as the normal times 5.
            velocity = hit.normal * (Vec3Length(velocity) * 0.5f);
            // Each bounce keeps three quarters of the rise speed.
            riseSpeed *= 0.75f;
            bounced = true;
            // Only the first shape that reports a hit is used.
            break;
        }
    }
    // A spark that bounced skips acceleration, rise and the rise change for this step.
    if (!bounced) {
        velocity = velocity + acceleration * step;
        velocity = velocity + riseDirection * (step * riseSpeed);
        riseSpeed += r.F32(spark::kRiseChange);
    }
    cEftPrimBase::Update();
}

// --- the task ---------------------------------------------------------------------------------

tEftSpark::tEftSpark(const EffectParams* record, cEftGroup* group) : tEftEmitBase(record, group) {
    poolSize = record->U16(kEmitterPoolSize);
    // At least two points of room, so a segment's second end always exists.
    pointCapacity = std::max<std::uint8_t>(record->U8(spark::kPointsMax), 2);
    // Each entry is bound to this task in index order, and Owner casts back through that binding.
    pool = std::make_unique<cEftSparkPrim[]>(poolSize);
    for (std::uint16_t i = 0; i < poolSize; ++i) pool[i].Bind(this);
    // The textured paths write two vertices per point: their layout is the ribbon's even when
    // both widths are 0.
    ribbon_ = IsWide(*record) || record->U32(kLayerBlockOffsets[0]) != 0;
    const std::uint32_t points = record->U8(spark::kPointsMax);
    // The budgets cover every spark at the record's maximum: 10 points and 8 sparks in ribbon
    // layout give 160 vertices and 9 x 8 x 2 x 3 = 432 indices (six per segment); in line layout
    // they give 80 and 144.
    vertexBudget = points * poolSize * (ribbon_ ? 2u : 1u);
    indexBudget = (points > 0 ? points - 1 : 0) * poolSize * 2u * (ribbon_ ? 3u : 1u);
}

tEftSpark::~tEftSpark() = default;

std::int32_t tEftSpark::GetLifetimeLimit() const {
    // A negative period means the emission never ends, which is reported as -1.
    if (emissionPeriod < 0) return -1;
    const EffectParams& r = *GetParams();
    // The period plus the largest fade-in, hold and fade-out, read from the max of each range.
    return emissionPeriod + r.S16(spark::kFadeInRange + 2) + r.S16(spark::kFadeInRange + 6) +
           r.S16(spark::kFadeInRange + 10);
}

bool tEftSpark::Emit(cEftInsBase& instance) {
    if (!tEftEmitBase::Emit(instance)) return false;
    // Sparks before the last one launched stay busy within one emission, so each scan goes on
    // from there; a scan that finds none free drops the rest.
    std::uint16_t next = 0;
    for (int n = GetParams()->U8(kEmitterPerEmission); n > 0; --n) {
        while (next < poolSize && !LaunchPrimitive(&pool[next], instance)) ++next;
        // No free spark is left, so the remaining launches of this emission are dropped.
        if (next == poolSize) break;
        // The spark just launched is skipped so the next scan starts after it.
        ++next;
    }
    return true;
}

cEftPrimBase* tEftSpark::GetPrim(std::uint16_t index) {
    return index < poolSize ? &pool[index] : nullptr;
}

tEftBase* CreateSparkTask(const EffectParams* record, cEftGroup* group) {
    return new tEftSpark(record, group);
}

// --- drawing ----------------------------------------------------------------------------------

Vec3 tEftSpark::GetSparkSideOffset(const cEftSparkPrim& s, int j, const Vec3& side) const {
    const float n = static_cast<float>(s.pointCount);
    const float head = s.width.a, tail = s.width.b;
    float w = head;
    if (Flags() & spark::kSpindle) {
        // Spindle: t climbs from 0 at the head to 1 in the middle and falls back; with 10 points,
        // j = 5 gives 1 and j = 8 gives 2 - 1.6 = 0.4.
        float t = 2.0f * static_cast<float>(j) / n;
        if (t > 1.0f) t = 2.0f - t;
        // The width is eased between head and tail by t, on a 0..100 scale with kCurveAccelerate.
        w = EasedValueAt(kCurveAccelerate, 100.0f, -1.0f, 100.0f * t, head, tail);
    } else if (j > 0) {
        // Otherwise the width is linear from head to tail: j = 5 of 10 points gives the halfway
        // width.
        w = head + (tail - head) * std::clamp(static_cast<float>(j) / n, 0.0f, 1.0f);
    }
    if (s.pointCount < 2) return side;
    // The direction points toward the older neighbour; the head uses its own segment to point 1.
    const Vec3 d = j == 0 ? s.points[0] - s.points[1] : s.points[j - 1] - s.points[j];
    if (Vec3Length(d) <= kZero) return side;
    // Crossing with the view direction gives a perpendicular that faces the camera, scaled to the
    // width.
    return Vec3Normalize(Vec3Cross(d, ViewDirection())) * w;
}

std::uint32_t tEftSpark::PrimitiveCount() const {
    std::uint32_t segments = 0;
    for (std::uint16_t i = 0; i < poolSize; ++i)
        if (!pool[i].IsFree() && pool[i].pointCount >= 2) segments += pool[i].pointCount - 1u;
    return segments * (ribbon_ ? 2u : 1u);
}

std::uint32_t tEftSpark::BuildSparkIndices(std::uint16_t* out) const {
    std::uint32_t v = 0, n = 0;
    const auto put = [&](std::uint32_t i) { out[n++] = static_cast<std::uint16_t>(i); };
    for (std::uint16_t i = 0; i < poolSize; ++i) {
        const cEftSparkPrim& s = pool[i];
        // A spark without points writes no vertex, so it takes no place in the layout.
        if (s.IsFree() || s.pointCount == 0) continue;
        for (int k = 0; k + 1 < s.pointCount; ++k) {
            if (ribbon_) {
                // Each segment joins this point's pair (v, v + 1) to the next point's pair (v + 2,
                // v + 3) with two triangles.
                put(v), put(v + 2), put(v + 1), put(v + 1), put(v + 2), put(v + 3);
                v += 2;
            } else {
                put(v), put(v + 1);
                v += 1;
            }
        }
        // The last point's vertices start no segment: for 3 ribbon points v goes 0, 2, 4 and ends
        // at 6, which is three pairs.
        v += ribbon_ ? 2 : 1;
    }
    return n;
}

void tEftSpark::Render() {
    const cRenderTiming timing(*this);
    SetupFirstLayerMaterial();
    const std::uint32_t id = layers[0].TextureId();
    // Texture id 0 draws untextured, ids 1 and 2 sample the screen, and any other id samples the
    // layer texture.
    DrawSparks(id == 0 ? Path::kUntextured : id <= 2 ? Path::kScreen : Path::kTextured);
}

void tEftSpark::DrawSparks(Path path) {
    const std::uint32_t primitives = PrimitiveCount();
    const auto& global = Bramix::GlobalLayouts();
    // Vertex numbers beyond 16 bits cannot be indexed (such records are refused at load).
    if (primitives == 0 || !global || vertexBudget > 65536) return;
    const bool coloured = path == Path::kUntextured;
    const std::uint32_t stride = coloured ? kColourStride : kColourUVStride;
    // Space is taken for the full budget, not only for the live sparks.
    std::uint8_t* vertices = Bramix::AllocVertices(*global, coloured ? kColourFormat : kColourUVFormat, vertexBudget);
    std::uint16_t* indices = AllocIndices(indexBudget);
    if (!vertices || !indices) return;

    const cEftGroup* group = Group();
    std::uint8_t* at = vertices;
    for (std::uint16_t i = 0; i < poolSize; ++i) {
        const cEftSparkPrim& s = pool[i];
        if (s.IsFree()) continue;
        const Color tail = TintColour(s.colours.a, group, s.fadeFactor);
        const Color head = TintColour(s.colours.b, group, s.fadeFactor);
        const cEftTexLayer& layer = s.layers[0];
        const float uScale = layer.F32(12), vScale = layer.F32(16);
        // formed is the trail length built so far: the age, capped at the point count.
        const float formed = s.age >= s.pointCount ? static_cast<float>(s.pointCount) : s.age;
        float u = layer.u;
        Vec3 side;
        for (int j = 0; j < s.pointCount; ++j) {
            // Colour runs from the head colour at j = 0 toward the tail colour.
            const Color c = head.lerp(static_cast<float>(j) / s.pointCount, tail);
            const Vec3& p = s.points[j];
            if (!ribbon_) {
                StorePosition(at, p);
                StoreColour(at, c);
                at += stride;
                continue;
            }
            // The previous side is passed back in, so a point with no usable direction reuses it.
            side = GetSparkSideOffset(s, j, side);
            const Vec3 pair[2] = {p + side, p - side};
            if (path == Path::kTextured && j > 0) {
                // By age, U grows by uScale / formed per point, so the formed trail spans uScale;
                // otherwise U grows by 1% of the segment length times uScale.
                if (Flags() & spark::kUByAge)
                    u += formed < kZero ? 0.0f : uScale / formed;
                else u += Vec3Length(p - s.points[j - 1]) * uScale * 0.01f;
            }
            for (int e = 0; e < 2; ++e) {
                StorePosition(at, pair[e]);
                StoreColour(at, c);
                if (path == Path::kScreen) {
                    const ScreenUV uv = ScreenUVOf(pair[e]);
                    StoreFloats(at + 16, uv.u, uv.v);
                } else if (path == Path::kTextured) {
                    // The + edge takes the layer's V plus the V scale, and the - edge takes the
                    // layer's V.
                    StoreFloats(at + 16, u, e == 0 ? layer.v + vScale : layer.v);
                }
                at += stride;
            }
        }
    }
    // The indices follow the same live-spark order as the vertex loop, so vertex numbers line up.
    const std::uint32_t count = BuildSparkIndices(indices);
    DrawIndexed(indices, count, ribbon_ ? Bramix::kDrawTriangles : Bramix::kDrawLines);
}

}  // namespace Kv
