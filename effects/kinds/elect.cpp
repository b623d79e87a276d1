// The electric discharge effect; see elect.h.
#include "effects/kinds/elect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/core/effect_manager.h"
#include "effects/core/random.h"
#include "effects/kinds/kind_draw.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// The vertex layout WriteVertices fills: three floats of position (12 bytes), a 4-byte colour and
// two floats of u, v (8 bytes), which is why kBoltStride is 24.
constexpr std::uint32_t kBoltFormat = 12;  // position, colour, u, v: 24 bytes
constexpr std::uint32_t kBoltStride = 24;
// 15 segments per bolt, 2 triangles each, 3 indices per triangle: 90 indices per bolt.
constexpr int kIndicesPerBolt = 3 * kBoltTriangles;

// Record offsets of the discharge's own fields.
constexpr std::size_t kFadeInRange = 236, kHoldRange = 240, kFadeOutRange = 244, kSpread = 248, kRotationRange = 252,
                      kLength = 256, kDeflection = 264, kStartWidth = 268, kEndWidth = 276, kCoreColour = 284,
                      kGlowColour = 292;

// One table shared by every discharge task; BuildElectIndices fills it and FreeElectIndices
// empties it, after which ElectIndices gives null and Render draws nothing.
SharedIndexTable g_electIndexTable;

float RandomBetween(const EffectParams& r, std::size_t off) {
    return RandomFloat(r.F32(off), r.F32(off + 4));
}
// A range is two S16 values at off and off + 2; GetLifetimeLimit reads the second as each
// duration's longest value.
std::int16_t RandomFrames(const EffectParams& r, std::size_t off) {
    return static_cast<std::int16_t>(RandomInt(r.S16(off), r.S16(off + 2)));
}

// A random direction deflected from +Z by at most limit degrees.
Vec3 RandomDeflection(float limit) {
    // With a = 0 the direction is exactly +Z; for any a and b its squared components add up to 1,
    // so the result is always unit length.
    const float a = RandomFloat(-limit, limit) * kDegreesToRadians;
    const float b = RandomFloat(-limit, limit) * kDegreesToRadians;
    return {std::sin(a) * std::sin(b), -std::sin(a) * std::cos(b), std::cos(a)};
}

// True where the bolt turns: the points at which m / 15 / 0.15 crosses a whole number.
bool TurnsAt(int m) {
    // Point 0 always picks a direction. After that, m = 3 turns (3 / 2.25 gives 1, 2 / 2.25 gives
    // 0), but m = 4 does not (it also gives 1), so the bolt turns every two or three points.
    if (m == 0) return true;
    const auto step = [](int k) { return static_cast<int>(static_cast<float>(k) / 15.0f / 0.15f); };
    return step(m) > step(m - 1);
}

}  // namespace

void BuildElectIndices() {
    std::vector<std::uint16_t> indices;
    indices.reserve(kBoltTableBolts * kIndicesPerBolt);
    for (int k = 0; k < kBoltTableBolts; ++k)
        for (int s = 0; s < kBoltPoints - 1; ++s) {
            // Bolt k owns vertices 32k to 32k + 31 and segment s joins pair s to pair s + 1. Each
            // pair holds the +side vertex then the -side vertex, matching WriteVertices. The
            // largest index, 32 × 63 + 31 = 2047, fits in 16 bits.
            const int c = kBoltVertices * k + 2 * s;
            for (int i : {c, c + 2, c + 1, c + 1, c + 2, c + 3}) indices.push_back(static_cast<std::uint16_t>(i));
        }
    g_electIndexTable.Build(indices.data(), indices.size());
}

void FreeElectIndices() {
    g_electIndexTable.Free();
}

const std::uint16_t* ElectIndices() {
    return g_electIndexTable.Data();
}

tEftBase* CreateElectTask(const EffectParams* record, cEftGroup* group) {
    return new tEftElect(record, group);
}

// --- bolts ------------------------------------------------------------------------------------

void cEftElectPrim::PickDurations() {
    const EffectParams& r = *task->GetParams();
    fadeIn = RandomFrames(r, kFadeInRange);
    hold = RandomFrames(r, kHoldRange);
    fadeOut = RandomFrames(r, kFadeOutRange);
    // The sum of the three drawn durations.
    total = static_cast<std::int16_t>(fadeIn + hold + fadeOut);
}

bool cEftElectPrim::Launch(cEftInsBase* by) {
    if (!cEftPrimBase::Launch(by)) return false;
    const EffectParams& r = *task->GetParams();
    startWidth = RandomBetween(r, kStartWidth);
    endWidth = RandomBetween(r, kEndWidth);
    // White until the first Update sets the colours from the record.
    core = glow = Color(0xFFFFFFFFu);
    if (IsRoot()) {
        // Branches of an earlier launch would be drawn beyond the room of this pool entry.
        branches.clear();
        // A branch skips this block: the parent set its matrix just before calling Launch, so it
        // keeps that matrix.
        matrix = by ? by->matrix : ZQ4::MATRIX::Identity();
        const float range = r.S16(kRotationRange);
        const float x = RandomFloat(-range, range);
        const float y = RandomFloat(-range, range);
        const float z = RandomFloat(-range, range);
        const Vec3 angles{x, y, z};
        if (Vec3Length(angles) > kZero) MatrixRotateLocalDegrees(matrix, angles);
    }
    const float scale = task->Group() ? task->Group()->SizeScale() : 1.0f;
    startOffset = {};
    // The start offset is a point on a circle of radius spread in the local XY plane. WorldPoint
    // adds it for roots only.
    if (const float spread = r.F32(kSpread); spread > kZero) {
        const float a = RandomFloat(0.0f, 360.0f) * kDegreesToRadians;
        startOffset = {std::sin(a) * spread * scale, std::cos(a) * spread * scale, 0.0f};
    }
    // Each value is drawn from 1 to 24, and the loop checks points 0 to 15, so no branch ever
    // starts at point 0.
    for (int& b : branchPoints) b = RandomInt(1, 24);
    // A branch starting at point m gets its length cut by m / 15. For example, m = 6 keeps 0.6 of
    // the drawn length.
    const float length = RandomBetween(r, kLength) * scale * (1.0f - startFraction);
    const float limit = r.F32(kDeflection);
    Vec3 p{}, direction{};
    for (int m = 0; m < kBoltPoints; ++m) {
        if (TurnsAt(m)) direction = RandomDeflection(limit);
        points[static_cast<std::size_t>(m)] = p;
        // The step is taken after the point is stored. Point 0 is therefore the origin, and the
        // 16th step is never stored, so the stored points span 15/16 of length.
        p = p + direction * (length * 0.0625f);
        // Branch points from 16 on make nothing; equal points one branch.
        if (!IsRoot() || std::find(branchPoints.begin(), branchPoints.end(), m) == branchPoints.end())
            continue;
        auto branch = std::make_unique<cEftElectPrim>();
        branch->Bind(task);
        branch->parent = this;
        branch->startFraction = static_cast<float>(m) / 15.0f;
        branch->matrix = MatrixFromDirection(2, RandomDeflection(limit));
        // The branch origin is the parent's point m plus the parent's start offset. This is in the
        // parent's local frame, because WorldPoint composes the branch matrix with parent->matrix.
        MatrixSetRow(branch->matrix, 3, startOffset + points[static_cast<std::size_t>(m)]);
        branch->Launch(by);
        branches.push_back(std::move(branch));
    }
    return true;
}

void cEftElectPrim::Update() {
    if (IsFree()) return;
    const EffectParams& r = *task->GetParams();
    // While attached, a root takes the instance's matrix each frame, in place of the matrix made
    // at launch.
    if (IsRoot() && instance && task->IsAttached()) matrix = instance->matrix;
    // The colours run on a fixed ease-out over the task's life (not the bolt's).
    const float life = LifeFrames(*task);
    // An endless task life (negative) holds f at 0.
    const float f = life < kZero ? 0.0f : EasedValueAt(kCurveEaseOut, life, 95.0f, age, 0.0f, 1.0f);
    // Each colour is a pair of U32 values, at the offset and at offset + 4, blended by f.
    core = Color(r.U32(kCoreColour)).lerp(f, Color(r.U32(kCoreColour + 4)));
    glow = Color(r.U32(kGlowColour)).lerp(f, Color(r.U32(kGlowColour + 4)));
    // A branch's core moves toward glow by its start fraction, so branches starting farther out
    // are closer to the glow colour.
    if (!IsRoot()) core = core.lerp(startFraction, glow);
    cEftPrimBase::Update();
    for (auto it = branches.begin(); it != branches.end();) {
        (*it)->Update();
        // Erasing a finished branch destroys it, because the vector owns the branch. The parent
        // pointer of each remaining branch stays valid while its parent lives.
        it = (*it)->IsFree() ? branches.erase(it) : it + 1;
    }
}

Vec3 cEftElectPrim::WorldPoint(int t) const {
    const Vec3& p = points[static_cast<std::size_t>(t)];
    if (IsRoot()) return Vec3TransformCoord(startOffset + p, matrix);
    // Branch points go through the branch matrix, then the parent's. The branch's own start offset
    // is not used.
    return Vec3TransformCoord(p, MatrixMultiply(matrix, parent->matrix));
}

void cEftElectPrim::WriteVertices(std::uint8_t* out, const Vec3& view, std::uint8_t hue) const {
    Vec3 world[kBoltPoints];
    for (int t = 0; t < kBoltPoints; ++t) world[t] = WorldPoint(t);
    const Color near = FadedAlpha(core, fadeFactor), far = FadedAlpha(glow, fadeFactor);
    const cEftTexLayer& layer = layers[0];
    const float uScale = layer.F32(12) * 0.01f, vTop = layer.v + layer.F32(16);
    float u = layer.u;
    Vec3 side{};  // a degenerate direction or cross product keeps the previous one
    for (int t = 0; t < kBoltPoints; ++t) {
        const Vec3 direction = t == 0 ? world[0] - world[1] : world[t - 1] - world[t];
        // The width blends by t / 16, so point 8 is halfway and point 15 gets 15/16 of the way to
        // endWidth.
        const float width = startWidth + (endWidth - startWidth) * std::clamp(static_cast<float>(t) * 0.0625f, 0.0f, 1.0f);
        if (Vec3Length(direction) > kZero) {
            const Vec3 cross = Vec3Cross(direction, view);
            // The side vector is perpendicular to both the segment and the view, so the strip
            // faces the camera and is 2 × width wide. If the first direction is degenerate, side
            // stays zero and both vertices meet.
            if (Vec3Length(cross) > kZero) side = Vec3Normalize(cross) * width;
        }
        Color colour = near.lerp(static_cast<float>(t) * 0.0625f, far);
        // Only a root's first point has colour byte 3 zeroed; a branch keeps it where it joins its
        // parent.
        if (t == 0 && IsRoot()) colour.setByte(3, 0);
        colour = ShiftHue(colour, hue);
        // u grows with the world distance between points times the layer's scale, so the texture
        // stretches with bolt length.
        if (t > 0) u += uScale * Vec3Distance(world[t - 1], world[t]);
        PutVec3(out, world[t] + side);
        PutColour(out, colour);
        PutFloats(out, {u, vTop});
        PutVec3(out, world[t] - side);
        PutColour(out, colour);
        PutFloats(out, {u, layer.v});
    }
}

// --- the task ---------------------------------------------------------------------------------

tEftElect::tEftElect(const EffectParams* record, cEftGroup* group) : tEftEmitBase(record, group) {
    poolSize = record->U16(kEmitterPoolSize);
    pool = std::make_unique<cEftElectPrim[]>(poolSize);
    for (std::uint16_t i = 0; i < poolSize; ++i) pool[i].Bind(this);
    // 4 bolts × 32 vertices = 128 vertices per pool entry. A pool size of 0 gives capacity 0, and
    // Render then returns early.
    vertexCapacity = std::uint32_t{kBoltsPerPoolEntry * kBoltVertices} * poolSize;
}

tEftElect::~tEftElect() {
    // The instances and the active list refer to the pool: drop them before it goes.
    instances.clear();
    active.clear();
    pool.reset();
}

std::int32_t tEftElect::GetLifetimeLimit() const {
    if (emissionPeriod < 0) return -1;
    const EffectParams& r = *GetParams();
    // Example: a period of 60 with upper bounds of 10, 20 and 10 gives 100.
    return emissionPeriod + r.S16(kFadeInRange + 2) + r.S16(kHoldRange + 2) + r.S16(kFadeOutRange + 2);
}

bool tEftElect::Emit(cEftInsBase& instance) {
    if (!tEftEmitBase::Emit(instance)) return false;
    const int count = GetParams()->U8(kEmitterPerEmission);
    // Each bolt takes the first pool entry that launches. When every entry is busy, that bolt is
    // skipped, and Emit still returns true.
    for (int n = 0; n < count; ++n)
        for (std::uint16_t i = 0; i < poolSize; ++i)
            if (LaunchPrimitive(&pool[i], instance)) break;
    return true;
}

cEftPrimBase* tEftElect::GetPrim(std::uint16_t index) {
    return index < poolSize ? &pool[index] : nullptr;
}

int tEftElect::DrawnBoltLimit() const {
    // Example: a pool of 10 allows 40 bolts; a pool of 20 would allow 80 but is capped at the
    // table's 64.
    return std::min<int>(static_cast<int>(vertexCapacity / kBoltVertices), kBoltTableBolts);
}

void tEftElect::Render() {
    const auto timer = TimeDraw(*this);
    // The vertices hold one u, v pair, so this material is needed even when layer 2 or 3 has a
    // texture. It is set before the early returns.
    SetupFirstLayerMaterial();
    const std::uint16_t* indices = ElectIndices();
    const auto& global = Bramix::GlobalLayouts();
    if (!indices || !global || vertexCapacity == 0) return;
    std::uint8_t* vertices = Bramix::AllocVertices(*global, kBoltFormat, vertexCapacity);
    if (!vertices) return;
    std::memset(vertices, 0, std::size_t{vertexCapacity} * kBoltStride);  // the rest is never indexed
    const Vec3 view = ViewDirection();
    const std::uint8_t hue = group_ ? group_->HueShift() : 0;
    const int limit = DrawnBoltLimit();
    int bolts = 0;
    const auto write = [&](const cEftElectPrim& bolt) {
        if (bolts >= limit || bolt.IsFree()) return;
        // Bolts are packed in order, each root followed by its branches. Bolt number k fills
        // vertices 32k onward, matching bolt k of the index table. Bolts beyond the limit are not
        // drawn.
        bolt.WriteVertices(vertices + std::size_t{kBoltVertices} * kBoltStride * static_cast<std::size_t>(bolts), view, hue);
        ++bolts;
    };
    for (std::uint16_t i = 0; i < poolSize; ++i) {
        if (pool[i].IsFree()) continue;
        write(pool[i]);
        for (const auto& branch : pool[i].branches) write(*branch);
    }
    if (bolts == 0) return;
    Bramix::SetDrawIndices(indices);
    // 90 indices for each bolt written.
    Bramix::DrawVertices(static_cast<std::uint32_t>(bolts * kIndicesPerBolt), Bramix::kDrawTriangles);
}

}  // namespace Kv
