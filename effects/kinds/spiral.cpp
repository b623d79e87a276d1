// The spiral trail effect; see spiral.h.
#include "effects/kinds/spiral.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/core/effect_manager.h"
#include "effects/core/random.h"
#include "effects/graphics/graphics.h"
#include "effects/kinds/kind_draw.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// Vertex format ids passed to Bramix::AllocVertices together with the global layouts.
constexpr std::uint32_t kSpiralPlainFormat = 4, kSpiralTexturedFormat = 12;
constexpr int kSpiralLayeredFormatSet = 5;
constexpr int kScreenCopyLayout = 6;

// Record offsets of the spiral's own fields.
constexpr std::size_t kRotationMin = 240, kRotationMax = 252, kPointCountMin = 264, kPointCountMax = 265,
                      kSubsteps = 266, kOrientation = 267, kDrift = 268, kOrbitRadius = 276, kWidening = 288,
                      kStartAngle = 292, kAngleStep = 294, kAngularSpeed = 296, kHeadWidthEasing = 304,
                      kTailWidthEasing = 316, kCentreColours = 328, kEdgeColours = 336;

// Bytes per vertex: 12 of position and 4 of colour make 16, followed by 2 floats (24), 7 floats
// (44) or 8 floats (48), as DrawRibbon writes them.
std::uint32_t StrideOf(SpiralVariant v) {
    switch (v) {
    case SpiralVariant::kLines:
    case SpiralVariant::kPlain: return 16;
    case SpiralVariant::kScreen:
    case SpiralVariant::kTextured: return 24;
    case SpiralVariant::kLayered: return 44;
    case SpiralVariant::kDistortion: return 48;
    }
    return 16;
}

// Gives the screen UV of a world point, found through its pixel position.
Vec3 ScreenUVAsVec3(const Vec3& p) {
    float u = 0, v = 0;
    PixelScreenUV(PixelOf(p), u, v);
    return {u, v, 0};
}

}  // namespace

tEftBase* CreateSpiralTask(const EffectParams* record, cEftGroup* group) {
    return new tEftSpiral(record, group);
}

// --- instances --------------------------------------------------------------------------------

cEftSpiralIns::cEftSpiralIns(tEftEmitBase* task, cEftGroup* group) : cEftInsBase(task, group) {
    // The instance's angle starts at the record's start angle; Emit then advances or replaces it
    // before each launch.
    angle = task->GetParams()->S16(kStartAngle);
}

void cEftSpiralIns::UpdateMatrix() {
    cEftInsBase::UpdateMatrix();
    const EffectParams& r = *task->GetParams();
    // One random rotation per axis, each drawn between the record's min and max vectors; a turn
    // within kZero of none is skipped.
    const Vec3 low = RecordVec3(r, kRotationMin), high = RecordVec3(r, kRotationMax);
    const float x = RandomFloat(low.x, high.x);
    const float y = RandomFloat(low.y, high.y);
    const float z = RandomFloat(low.z, high.z);
    const Vec3 turn{x, y, z};
    if (Vec3Length(turn) > kZero) MatrixRotateLocalDegrees(matrix, turn);
}

// --- primitives -------------------------------------------------------------------------------

tEftSpiral& cEftSpiralPrim::Spiral() const {
    return *static_cast<tEftSpiral*>(task);
}

void cEftSpiralPrim::PickDurations() {
    // Each spiral primitive takes the task's fade-in, hold and fade-out, so all of them share one
    // life length.
    fadeIn = task->fadeIn;
    hold = task->hold;
    fadeOut = task->fadeOut;
    total = static_cast<std::int16_t>(fadeIn + hold + fadeOut);
}

bool cEftSpiralPrim::Launch(cEftInsBase* by) {
    if (!by || !cEftPrimBase::Launch(by)) return false;
    const EffectParams& r = *task->GetParams();
    // The arrays hold the record's maximum; a drawn count never exceeds them.
    const int size = std::max<int>(r.U8(kPointCountMax), 1);
    pointCount =
        static_cast<std::uint8_t>(std::clamp(RandomInt(r.U8(kPointCountMin), r.U8(kPointCountMax)), 1, size));
    // The spiral turns about the instance's z row, with its y row as the starting radial
    // direction.
    axis = MatrixRow(by->matrix, 2);
    radial = MatrixRow(by->matrix, 1);
    const float scale = task->Group() ? task->Group()->SizeScale() : 1.0f;
    // Drift speed is drawn between the f32 pair at the drift offset, then multiplied by the
    // group's size scale.
    driftSpeed = scale * RandomFloat(r.F32(kDrift), r.F32(kDrift + 4));
    driftDistance = 0;
    const float duration = static_cast<float>(total);
    // The three easings run over the whole life and are then scaled by the group's size.
    StartFloat(orbitRadius, r, kOrbitRadius, duration);
    StartFloat(headWidth, r, kHeadWidthEasing, duration);
    StartFloat(tailWidth, r, kTailWidthEasing, duration);
    for (cEasing<float>* e : {&orbitRadius, &headWidth, &tailWidth}) e->scale(scale);
    // Uses the angle that Emit set on the instance just before this launch.
    angle = static_cast<cEftSpiralIns*>(by)->angle;
    angularSpeed = RandomFloat(r.F32(kAngularSpeed), r.F32(kAngularSpeed + 4));
    // Both arrays are sized once to the record maximum; later launches only refill the first
    // pointCount entries.
    if (trail.empty()) {
        trail.resize(static_cast<std::size_t>(size));
        centres.resize(static_cast<std::size_t>(size));
    }
    const Vec3 origin = MatrixRow(by->matrix, 3);
    std::fill_n(trail.begin(), pointCount, origin);
    std::fill_n(centres.begin(), pointCount, origin);
    return true;
}

void cEftSpiralPrim::Update() {
    if (IsFree() || trail.empty()) return;
    const float step = task->GetStep();
    // A step below kZero leaves the spiral untouched, base update included.
    if (step < kZero) return;
    const EffectParams& r = *task->GetParams();
    const cEftGroup* group = task->Group();
    const bool attached = group && group->attachment.Follows();
    // While the group's attachment follows, the axis tracks the attachment's rotation.
    if (attached) axis = MatrixRow(group->attachment.GetRotationMatrix(), 2);
    // Kept to measure how far the head moves during this update.
    const Vec3 oldCentre = centres[0];

    // The step is split into substeps; with 0 substeps nothing inside the loop runs.
    const int substeps = r.U8(kSubsteps);
    const int count = pointCount;
    for (int k = 0; k < substeps; ++k) {
        const float part = step / static_cast<float>(substeps);
        orbitRadius.update(part);
        headWidth.update(part);
        tailWidth.update(part);
        // Trail shifting happens only once the task's update count is past 1.
        if (task->updateCount > 1) {
            // One place per whole frame crossed.
            const int places = std::min(static_cast<int>(std::trunc(age + step) - std::trunc(age)), count - 1);
            // Age 3.4 with step 1 gives trunc(4.4) - trunc(3.4) = 1 place; the cap is count - 1,
            // since that many shifts already fill every point with the head.
            for (int n = 0; n < places; ++n)
                for (int j = count - 1; j >= 1; --j) {
                    trail[static_cast<std::size_t>(j)] = trail[static_cast<std::size_t>(j - 1)];
                    centres[static_cast<std::size_t>(j)] = centres[static_cast<std::size_t>(j - 1)];
                }
        }
        if (std::fabs(driftSpeed) >= kZero) {
            // When attached, the centre is the attachment's position moved along the axis by the
            // drift travelled so far; otherwise it moves by the drift speed times the step.
            if (attached) centres[0] = group->attachment.GetPosition() + axis * driftDistance;
            else centres[0] = centres[0] + axis * (driftSpeed * step);
        }
        // The head is the centre plus the radial vector, scaled by the orbit radius and turned
        // about the axis by the current angle.
        trail[0] = centres[0] + Vec3TransformNormal(radial * orbitRadius.current,
                                                    MatrixRotationAxis(axis, angle * kDegreesToRadians));
        driftDistance += step * driftSpeed;
        // The angle gains angularSpeed x step spread over the substeps: a speed of 90 with step 1
        // and 3 substeps adds 30 each pass.
        angle += step * angularSpeed / static_cast<float>(substeps);
    }

    // A negative age, or a head that moved the masked camera's reset distance or more from the
    // previous centre, collapses the trail onto the head; without that camera only the age test
    // applies.
    bool collapse = age < kZero;
    if (!collapse) {
        const tCamera* camera = MaskedCamera(group);
        collapse = camera && Vec3Distance(trail[0], oldCentre) >= camera->trailResetDistance;
    }
    if (collapse) {
        std::fill(trail.begin() + 1, trail.end(), trail[0]);
        std::fill(centres.begin() + 1, centres.end(), centres[0]);
    }
    // The head carries the displacement of all its points; older points keep what they got.
    if (std::fabs(r.F32(172)) >= kZero) trail[0] = trail[0] + task->CalcGravity(age) * static_cast<float>(count);
    cEftPrimBase::Update();
}

float cEftSpiralPrim::TrailFraction(int i) const {
    // The divisor is the age minus one, capped at count - 1 and kept at least kZero: age 4 with 10
    // points gives 3, so point 2 sits at 0.67 and points 3 onward take 1.
    const float d = std::max(std::min(age - 1.0f, static_cast<float>(pointCount - 1)), kZero);
    return std::min(static_cast<float>(i) / d, 1.0f);
}

float cEftSpiralPrim::Width(int i) const {
    const std::uint32_t flags = Spiral().SpiralFlags();
    // A pointed head has zero width at point 0.
    if ((flags & kSpiralPointedHead) && i == 0) return 0.0f;
    const float t = TrailFraction(i), head = headWidth.current, tail = tailWidth.current;
    // Without the symmetric flag, the width is linear from head width to tail width by the trail
    // fraction.
    if (!(flags & kSpiralSymmetricWidth)) return head + (tail - head) * t;
    // Symmetric: the width goes from head to tail by the middle and back again; t = 0.25 and t =
    // 0.75 both give the halfway width.
    return t < 0.5f ? head + (tail - head) * 2.0f * t : tail + (head - tail) * (t - 0.5f) * 2.0f;
}

Vec3 cEftSpiralPrim::Side(int i, float width, const Vec3& view) const {
    const tEftSpiral& spiral = Spiral();
    if ((spiral.SpiralFlags() & kSpiralPointedHead) && i == 0) return {};
    const std::size_t at = static_cast<std::size_t>(i);
    // Orientation 0 faces the camera, 1 uses world y, 2 points outward from each point's own
    // centre, and 3 points outward from the head's centre.
    switch (spiral.GetParams()->U8(kOrientation)) {
    case 0: {
        if (pointCount < 2) return {};
        // The direction runs along the trail toward the older point; the head uses its segment to
        // point 1.
        const Vec3 direction = i == 0 ? trail[1] - trail[0] : trail[at] - trail[at - 1];
        if (Vec3Length(direction) <= kZero) return {};
        // A direction along the view has no side (instead of a normalised zero vector).
        const Vec3 cross = Vec3Cross(Vec3Normalize(direction), view);
        if (Vec3Length(cross) <= kZero) return {};
        return Vec3Normalize(cross) * width;
    }
    case 1: return {0, width, 0};
    case 2: return Vec3Normalize(trail[at] - centres[at]) * width;
    case 3: return Vec3Normalize(trail[at] - centres[0]) * width;
    default: return {};
    }
}

Vec3 cEftSpiralPrim::Position(int i) const {
    const EffectParams& r = *task->GetParams();
    const std::size_t at = static_cast<std::size_t>(i);
    // Orientation 3 measures every point from the head's centre; the other modes use each point's
    // own centre.
    const Vec3& centre = r.U8(kOrientation) == 3 ? centres[0] : centres[at];
    // The widening factor grows with the point index: widening 1 with 10 points gives 1.5 at point
    // 5, pushing older points farther out.
    const float b = 1.0f + r.F32(kWidening) / static_cast<float>(pointCount) * static_cast<float>(i);
    return centres[at] + (trail[at] - centre) * b;
}

// --- the task ---------------------------------------------------------------------------------

tEftSpiral::tEftSpiral(const EffectParams* record, cEftGroup* group) : tEftEmitBase(record, group) {
    poolSize = record->U16(kEmitterPoolSize);
    pool = std::make_unique<cEftSpiralPrim[]>(poolSize);
    // Each entry is bound to this task, and Spiral() casts back through that binding.
    for (std::uint16_t i = 0; i < poolSize; ++i) pool[i].Bind(this);
    // Records whose capacities pass 16 bits are refused at load; 32 bits here cannot wrap.
    const std::uint32_t points = record->U8(kPointCountMax), segments = points > 0 ? points - 1 : 0;
    // Ribbon: three vertices (centre, + edge, - edge) per point and twelve indices (four
    // triangles) per segment; lines: one vertex and two indices. 8 points and 4 spirals give 96
    // ribbon vertices and 336 ribbon indices.
    ribbonVertexCapacity = 3 * points * poolSize;
    ribbonIndexCapacity = 12 * segments * poolSize;
    lineVertexCapacity = points * poolSize;
    lineIndexCapacity = 2 * segments * poolSize;
}

tEftSpiral::~tEftSpiral() {
    // The instances and the active list refer to the pool: drop them before it goes.
    instances.clear();
    active.clear();
    pool.reset();
}

// True when the distortion flag is set and the first layer's texture id is above 2.
bool tEftSpiral::UsesScreenCopy() const {
    return (SpiralFlags() & kSpiralDistortion) != 0 && layers[0].TextureId() >= 3;
}

std::int32_t tEftSpiral::GetLifetimeLimit() const {
    if (emissionPeriod < 0) return -1;
    // The period plus the shared fade-in, hold and fade-out; -1 means the emission never ends.
    return emissionPeriod + fadeIn + hold + fadeOut;
}

bool tEftSpiral::Emit(cEftInsBase& instance) {
    if (!tEftEmitBase::Emit(instance)) return false;
    auto& spiral = static_cast<cEftSpiralIns&>(instance);
    const EffectParams& r = *GetParams();
    const bool random = (SpiralFlags() & kSpiralRandomAngle) != 0;
    // For each launch of the emission, the first free slot from index 0 takes it.
    for (int n = 0; n < r.U8(kEmitterPerEmission); ++n)
        for (std::uint16_t j = 0; j < poolSize; ++j) {
            // The angle changes before every slot tried, busy ones included: with step 30 and the
            // first free slot at index 2, it moves 90 before the launch.
            spiral.angle = random ? RandomFloat(0.0f, 360.0f) : spiral.angle + static_cast<float>(r.S16(kAngleStep));
            if (LaunchPrimitive(&pool[j], instance)) break;
        }
    return true;
}

cEftPrimBase* tEftSpiral::GetPrim(std::uint16_t index) {
    return index < poolSize ? &pool[index] : nullptr;
}

std::unique_ptr<cEftInsBase> tEftSpiral::CreateInstance(cEftGroup* forGroup) {
    return std::make_unique<cEftSpiralIns>(this, forGroup);
}

bool tEftSpiral::DrawsLines() const {
    const EffectParams& r = *GetParams();
    // Wide when either width easing's f32 at +4 is not within kZero of 0.
    const bool wide =
        std::fabs(r.F32(kHeadWidthEasing + 4)) + std::fabs(r.F32(kTailWidthEasing + 4)) >= kZero;
    // Lines are drawn when the trail has no width or the lines flag is set; Render may draw a
    // ribbon as well.
    return !wide || (SpiralFlags() & kSpiralLines) != 0;
}

SpiralVariant tEftSpiral::RibbonVariant() const {
    const EffectParams& r = *GetParams();
    if (std::fabs(r.F32(kHeadWidthEasing + 4)) + std::fabs(r.F32(kTailWidthEasing + 4)) < kZero)
        return SpiralVariant::kLines;
    const std::uint32_t id = layers[0].TextureId();
    // Distortion needs both the flag and a texture id above 2.
    if ((SpiralFlags() & kSpiralDistortion) && id > 2) return SpiralVariant::kDistortion;
    // A layer texture that is not there draws the ribbon with the textures found, not black.
    if (HasLayerTextures()) return SpiralVariant::kLayered;
    if (id == 0) return SpiralVariant::kPlain;
    // Id 0 gives plain, ids 1 and 2 sample the screen, and other ids are textured.
    return id <= 2 ? SpiralVariant::kScreen : SpiralVariant::kTextured;
}

void tEftSpiral::Render() {
    const auto timer = TimeDraw(*this);
    if (DrawsLines()) {
        SetupMaterial(1);
        DrawLines();
    }
    const SpiralVariant variant = RibbonVariant();
    if (variant == SpiralVariant::kLines) return;
    if (variant == SpiralVariant::kDistortion) {
        // Distortion sets screen constants from layer 0 instead of setting up a material.
        SetupScreenConstants(static_cast<float>(layers[0].Angle()), layers[0].F32(44), 0.0f);
    } else {
        SetupMaterial(0);
    }
    DrawRibbon(variant);
}

void tEftSpiral::DrawLines() {
    const auto& global = Bramix::GlobalLayouts();
    // Nothing is drawn without global layouts or without line capacity.
    if (!global || lineVertexCapacity == 0) return;
    std::uint8_t* vertices = Bramix::AllocVertices(*global, kSpiralPlainFormat, lineVertexCapacity);
    auto* indices = reinterpret_cast<std::uint16_t*>(
        Bramix::TemporaryAlloc(Bramix::ScratchArena(), std::max<std::uint32_t>(lineIndexCapacity, 1) * 2).Pointer());
    if (!vertices || !indices) return;
    // The whole capacity is zeroed, so vertex slots past the live spirals stay zero.
    std::memset(vertices, 0, std::size_t{lineVertexCapacity} * 16);
    const std::uint8_t hue = group_ ? group_->HueShift() : 0;
    const EffectParams& r = *GetParams();
    std::uint8_t* out = vertices;
    std::uint32_t vertex = 0, index = 0;
    for (std::uint16_t j = 0; j < poolSize; ++j) {
        const cEftSpiralPrim& p = pool[j];
        if (p.IsFree() || p.trail.empty()) continue;
        for (int i = 0; i < p.pointCount; ++i) {
            const float t = p.TrailFraction(i);
            // Centre colours are blended by the trail fraction, then hue-shifted by the group.
            Color c = ShiftHue(Color(r.U32(kCentreColours)).lerp(t, Color(r.U32(kCentreColours + 4))), hue);
            // A pointed head is fully transparent; every other point fades with its primitive.
            if ((SpiralFlags() & kSpiralPointedHead) && i == 0) c.setByte(3, 0);
            else c = FadedAlpha(c, p.fadeFactor);
            PutVec3(out, p.Position(i));
            PutColour(out, c);
            // Each point after the first joins the previous vertex; a spiral's first point adds no
            // index, so separate spirals are not linked.
            if (i > 0) {
                indices[index++] = static_cast<std::uint16_t>(vertex - 1);
                indices[index++] = static_cast<std::uint16_t>(vertex);
            }
            // Vertex numbers continue across spirals in the same order the vertices are written.
            ++vertex;
        }
    }
    Bramix::SetDrawIndices(indices);
    Bramix::DrawVertices(index, Bramix::kDrawLines);
}

void tEftSpiral::DrawRibbon(SpiralVariant variant) {
    const std::uint32_t stride = StrideOf(variant);
    std::uint8_t* vertices = nullptr;
    if (ribbonVertexCapacity == 0) return;
    if (variant == SpiralVariant::kLayered) {
        // Layered vertices come from the graphics format set, distortion vertices from the
        // manager's input layout, and the rest from the global layouts.
        if (const sGraphics* graphics = sGraphics::Instance())
            vertices =
                Bramix::AllocVertices(*graphics->FormatSet(kSpiralLayeredFormatSet), 0, ribbonVertexCapacity);
    } else if (variant == SpiralVariant::kDistortion) {
        if (const sEffect* manager = sEffect::Instance())
            if (const auto layout = manager->GetInputLayout(kScreenCopyLayout))
                vertices = Bramix::AllocVertices(*layout, 0, ribbonVertexCapacity);
    } else if (const auto& global = Bramix::GlobalLayouts()) {
        vertices = Bramix::AllocVertices(
            *global, variant == SpiralVariant::kPlain ? kSpiralPlainFormat : kSpiralTexturedFormat,
            ribbonVertexCapacity);
    }
    auto* indices = reinterpret_cast<std::uint16_t*>(
        Bramix::TemporaryAlloc(Bramix::ScratchArena(), std::max<std::uint32_t>(ribbonIndexCapacity, 1) * 2).Pointer());
    if (!vertices || !indices) return;
    // The whole capacity is zeroed at the variant's stride.
    std::memset(vertices, 0, std::size_t{ribbonVertexCapacity} * stride);

    const EffectParams& r = *GetParams();
    const std::uint32_t flags = SpiralFlags();
    const std::uint8_t hue = group_ ? group_->HueShift() : 0;
    const Vec3 view = ViewDirection();
    std::uint8_t* out = vertices;
    std::uint32_t vertex = 0, index = 0;
    for (std::uint16_t j = 0; j < poolSize; ++j) {
        const cEftSpiralPrim& p = pool[j];
        if (p.IsFree() || p.trail.empty()) continue;
        // Each layer's U starts at that layer's U; distortion starts layer 0 at 0.
        float u[3] = {variant == SpiralVariant::kDistortion ? 0.0f : p.layers[0].u, p.layers[1].u, p.layers[2].u};
        // frames is the trail length so far: the age, capped at the point count.
        const float frames = std::min(p.age, static_cast<float>(p.pointCount));
        Vec3 previous{};
        for (int i = 0; i < p.pointCount; ++i) {
            const Vec3 position = p.Position(i);
            const float w = p.Width(i);
            const Vec3 s = p.Side(i, w, view);
            const float t = p.TrailFraction(i);
            Color centre = ShiftHue(Color(r.U32(kCentreColours)).lerp(t, Color(r.U32(kCentreColours + 4))), hue);
            Color edge = ShiftHue(Color(r.U32(kEdgeColours)).lerp(t, Color(r.U32(kEdgeColours + 4))), hue);
            if ((flags & kSpiralPointedHead) && i == 0) {
                centre.setByte(3, 0);
                edge.setByte(3, 0);
            } else {
                centre = FadedAlpha(centre, p.fadeFactor);
                edge = FadedAlpha(edge, p.fadeFactor);
            }
            if (i > 0) {
                const float distance = Vec3Distance(position, previous);
                // Stretched over the trail: 1 / L per point (nothing while L is 0).
                const float first = (flags & kSpiralStretchedU) ? (frames >= kZero ? 1.0f / frames : 0.0f)
                                                                : 0.01f * distance;
                u[0] += p.layers[0].F32(12) * first;
                // Layers 1 and 2 always advance by 1% of the distance times their U scale.
                u[1] += p.layers[1].F32(12) * 0.01f * distance;
                u[2] += p.layers[2].F32(12) * 0.01f * distance;
                // c is the first vertex of the previous point's triple (centre, +, -), and this
                // point's triple is c + 3 to c + 5; at point 1 the list is 0,3,1 and 3,4,1 for the
                // + half, then 2,5,0 and 5,3,0 for the - half.
                const std::uint32_t c = vertex - 3;
                for (std::uint32_t k : {c, c + 3, c + 1, c + 3, c + 4, c + 1, c + 2, c + 5, c, c + 5, c + 3, c})
                    indices[index++] = static_cast<std::uint16_t>(k);
            }
            previous = position;
            const std::size_t at = static_cast<std::size_t>(i);
            // The segment ending at this point: the head uses its segment to point 1, and a
            // one-point trail uses the head for both ends.
            const Vec3 from = p.pointCount < 2 ? p.trail[0] : i == 0 ? p.trail[0] : p.trail[at - 1];
            const Vec3 to = p.pointCount < 2 ? p.trail[0] : i == 0 ? p.trail[1] : p.trail[at];
            // The vertex order is centre, + edge, - edge, as the index list expects.
            const Vec3 corners[3] = {position, position + s, position - s};
            for (int k = 0; k < 3; ++k) {
                // V across the ribbon: the offset at the - edge, the V scale (or the width's share)
                // at the + edge, half way at the centre.
                const auto v = [&](int layer) {
                    const cEftTexLayer& l = p.layers[layer];
                    const float scale = l.F32(16);
                    if (k == 2) return l.v;
                    const float full = (flags & kSpiralWidthV) ? w * 0.01f * scale : scale;
                    return l.v + (k == 1 ? full : full * 0.5f);
                };
                PutVec3(out, corners[k]);
                // The centre vertex takes the centre colour and both edges take the edge colour.
                PutColour(out, k == 0 ? centre : edge);
                switch (variant) {
                case SpiralVariant::kScreen: {
                    const Vec3 uv = ScreenUVAsVec3(corners[k]);
                    PutFloats(out, {uv.x, uv.y});
                    break;
                }
                case SpiralVariant::kTextured: PutFloats(out, {u[0], v(0)}); break;
                case SpiralVariant::kLayered:
                    // Layered vertices hold three UV pairs, with layer 1's blend value between the
                    // second and third.
                    PutFloats(out, {u[0], v(0), u[1], v(1), p.layers[1].Blend(), u[2], v(2)});
                    break;
                case SpiralVariant::kDistortion: {
                    const Vec3 uv = ScreenUVAsVec3(corners[k]);
                    const Vec3 a = PixelOf(from), b = PixelOf(to);
                    // Distortion vertices hold the screen UV, layer 0's UV, then the pixel
                    // positions of the segment's two ends.
                    PutFloats(out, {uv.x, uv.y, u[0], v(0), a.x, a.y, b.x, b.y});
                    break;
                }
                default: break;
                }
            }
            // Three vertices per point, matching the index arithmetic above.
            vertex += 3;
        }
    }
    Bramix::SetDrawIndices(indices);
    Bramix::DrawVertices(index, Bramix::kDrawTriangles);
}

}  // namespace Kv
