// The PARTICLE kind: task, emitter instances and particles; see particle.h.
#include "effects/kinds/particle.h"

#include <algorithm>
#include <cmath>

#include "effects/core/effect_manager.h"
#include "effects/core/random.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/prim.h"
#include "effects/values/collision.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// c plus a random share of up to ratio x c either way; nothing with a ratio near 0.
float Jitter(float c, float ratio) {
    // With a ratio near 0 no random number is drawn. For example, c 10 and ratio 0.2 draw a value
    // between 8 and 12.
    if (std::fabs(ratio) < kZero) return c;
    return c + RandomFloat(-ratio * c, ratio * c);
}
Vec3 Jitter(const Vec3& v, float ratio) {
    // Each axis gets its own draw, in x, y, z order.
    if (std::fabs(ratio) < kZero) return v;
    const float x = Jitter(v.x, ratio);
    const float y = Jitter(v.y, ratio);
    const float z = Jitter(v.z, ratio);
    return {x, y, z};
}
// The hue byte moved by steps (wrapping); converts through HSV and back even for 0.
Color JitterHue(Color c, int steps) {
    // Callers pass one shift for every colour. A shift of 0 still goes through HSV and back.
    Color hsv = c.toHSV();
    hsv.setByte(2, static_cast<std::uint8_t>(hsv.byte(2) + steps));
    return hsv.fromHSV();
}
// The life fraction of a particle along the stored curve at curveOffset (strength at + 1).
float LifeFraction(const EffectParams& r, std::size_t curveOffset, const cEftParticlePrim& p) {
    const std::uint8_t curve = r.U8(curveOffset);
    // The curve byte and the strength byte after it map phaseTime over the particle's total frames
    // to 0 through 1.
    return EasedValueAt(curve, static_cast<float>(p.total), StoredEasingParameter(curve, r.U8(curveOffset + 1)),
                        p.phaseTime, 0.0f, 1.0f);
}
// Birth, mid-life and death sizes from the record block (birth, death, mid-life), randomised in
// the order birth, mid-life, death; relative ones add up; all times the scale.
void PickSizes(const EffectParams& r, std::size_t block, std::size_t ratioOffset, bool relative, float scale,
               float& birth, float& middle, float& death) {
    const float ratio = r.F32(ratioOffset);
    const float b = Jitter(r.F32(block), ratio);
    const float m = Jitter(r.F32(block + 8), ratio);
    // The block is stored as birth, death, mid-life but drawn as birth, mid-life, death, all with
    // one ratio. With relative sizes, b 2, m 1, d -3 and scale 10 give 20, 30 and 0.
    const float d = Jitter(r.F32(block + 4), ratio);
    birth = b * scale;
    middle = (relative ? b + m : m) * scale;
    death = (relative ? b + m + d : d) * scale;
}
// Rows X, Y, Z of a basis whose Z axis is the unit vector z.
ZQ4::MATRIX BasisAlong(const Vec3& z) {
    // Near ±Y the cross product with (0, 1, 0) would vanish, so X is used instead. For a unit z, x
    // and y come out orthonormal.
    const Vec3 helper = std::fabs(z.y) < 0.999f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 x = Vec3Normalize(Vec3Cross(helper, z));
    const Vec3 y = Vec3Cross(z, x);
    ZQ4::MATRIX m = ZQ4::MATRIX::Identity();
    MatrixSetRow(m, 0, x);
    MatrixSetRow(m, 1, y);
    MatrixSetRow(m, 2, z);
    return m;
}
Vec3 Slerp(const Vec3& from, const Vec3& to, float f) {
    // The dot product is clamped to keep acos in its domain despite rounding.
    const float theta = std::acos(std::clamp(Vec3Dot(from, to), -1.0f, 1.0f));
    const float s = std::sin(theta);
    // Equal or opposite vectors have a near-zero sine and return to at once.
    if (std::fabs(s) < kZero) return to;
    // f 0 gives from and f 1 gives to; the result is normalised.
    return Vec3Normalize((from * std::sin((1.0f - f) * theta) + to * std::sin(f * theta)) * (1.0f / s));
}

}  // namespace

// --- instances --------------------------------------------------------------------------------

cEftParticleIns::cEftParticleIns(tEftParticle* owner, cEftGroup* forGroup) : cEftInsBase(owner, forGroup) {
    const EffectParams& r = *owner->GetParams();
    // One duration in frames drives both the speed easing and the rotation easing.
    const float duration = static_cast<float>(r.U16(particle::kInstanceDuration));
    StartStoredEasing(speed, r.F32(particle::kInstanceSpeedStart), r.F32(particle::kInstanceSpeedEnd),
                      r.U8(particle::kInstanceSpeedCurve), r.U8(particle::kInstanceSpeedCurve + 1), duration);
    const Vec3 recordFrom = RecordVec3(r, particle::kInstanceRotationStart);
    const Vec3 from = Jitter(recordFrom, r.F32(particle::kRotationStartRandom));
    Vec3 to = Jitter(RecordVec3(r, particle::kInstanceRotationEnd), r.F32(particle::kRotationEndRandom));
    // The relative end adds to the record's start, not to the jittered one. For example, start (0,
    // 90, 0) and end (0, 45, 0) with no jitter reach (0, 135, 0).
    if (owner->Flags() & particle::kRotationRelative) to = recordFrom + to;
    StartStoredEasing(rotation, from, to, r.U8(particle::kInstanceRotationCurve),
                      r.U8(particle::kInstanceRotationCurve + 1), duration);
}

void cEftParticleIns::UpdateMatrix() {
    if (!group) return;
    // The world matrix is rebuilt each call, and the translation then gets the whole accumulated
    // travel added back.
    task->CalcWorldMatrix(matrix, group->attachment, true);
    const float step = task->GetStep();
    speed.update(step);
    const float s = speed.current;
    if (std::fabs(s) >= kZero) {
        // The move runs along the matrix's Z row. The fall speed is added to y before it grows by
        // kInstanceFall, so the fall speeds up each frame.
        Vec3 d = MatrixRow(matrix, 2) * (step * s);
        d.y += step * fallSpeed;
        fallSpeed += step * task->GetParams()->F32(particle::kInstanceFall);
        travel = travel + d;
        MatrixSetRow(matrix, 3, MatrixRow(matrix, 3) + travel);
    }
    if (static_cast<tEftParticle*>(task)->Flags() & particle::kFaceCamera) {
        if (const sCamera* cameras = sCamera::Instance()) {
            const std::uint32_t mask = group->CameraMask();
            const sEffect* manager = sEffect::Instance();
            const bool current = mask == 0 || (manager && manager->cameraOverride);
            // With a mask, the camera is looked up by the whole mask; mask 0 or the manager's
            // override looks up camera 0.
            const tCamera* camera = current ? cameras->Find(0) : cameras->Find(mask);
            // No camera of the mask: the current one; none at all: the axes stay.
            if (!camera) camera = cameras->Current();
            if (camera) {
                const ZQ4::MATRIX& toWorld = camera->CameraMatrix();
                // Only the rotation rows are replaced; the translation, travel included, stays.
                for (int row = 0; row < 3; ++row) MatrixSetRow(matrix, row, MatrixRow(toWorld, row));
            }
        }
    }
    rotation.update(step);
    // The eased rotation turns the matrix in local degrees after any camera facing. It is skipped
    // when near zero.
    if (Vec3Length(rotation.current) > kZero) MatrixRotateLocalDegrees(matrix, rotation.current);
}

bool cEftParticleIns::TracksParent() const {
    // Until fade-out, Advance calls UpdateMatrix every frame even without a following attachment,
    // so the speed, travel and rotation easings keep stepping.
    if (fadeState < kFadeOutPhase) return true;
    return group && group->attachment.Follows();
}

// --- particles --------------------------------------------------------------------------------

tEftParticle& cEftParticlePrim::Owner() const {
    // Every particle in a tEftParticle pool is bound to that task in its constructor.
    return *static_cast<tEftParticle*>(task);
}

void cEftParticlePrim::PickDurations() {
    const EffectParams& r = *task->GetParams();
    // Each duration comes from an s16 min/max pair, at +0/+2, +4/+6 and +8/+10. GetLifetimeLimit
    // adds up the three maxima.
    fadeIn = static_cast<std::int16_t>(
        RandomInt(r.S16(particle::kFadeInRange), r.S16(particle::kFadeInRange + 2)));
    hold = static_cast<std::int16_t>(
        RandomInt(r.S16(particle::kFadeInRange + 4), r.S16(particle::kFadeInRange + 6)));
    fadeOut = static_cast<std::int16_t>(
        RandomInt(r.S16(particle::kFadeInRange + 8), r.S16(particle::kFadeInRange + 10)));
    total = static_cast<std::int16_t>(fadeIn + hold + fadeOut);
}

bool cEftParticlePrim::Launch(cEftInsBase* by) {
    // A busy particle returns false here, before any of its fields change.
    if (!cEftPrimBase::Launch(by)) return false;
    tEftParticle& owner = Owner();
    const EffectParams& r = *owner.GetParams();
    const std::uint32_t flags = owner.Flags();
    const float scale = owner.Scale();
    const float life = static_cast<float>(total);

    colourBirth = Color(r.U32(particle::kColourBirth));
    colourDeath = Color(r.U32(particle::kColourDeath));
    colourMiddle = Color(r.U32(particle::kColourMiddle));
    if (const int jitter = r.U8(particle::kHueJitter); jitter != 0) {
        // One shift for all three colours keeps their hues apart as designed.
        const int shift = RandomInt(-jitter, jitter);
        colourBirth = JitterHue(colourBirth, shift);
        colourDeath = JitterHue(colourDeath, shift);
        colourMiddle = JitterHue(colourMiddle, shift);
    }

    // The low four bits choose the pulse: 1 goes back and forth, 2 repeats, and 3 draws a random
    // factor each frame in Update. Other values have no pulse.
    const std::uint8_t pulseMode = r.U8(particle::kSizePulse) & 15u;
    if (pulseMode == 1 || pulseMode == 2) {
        pulse.set(static_cast<float>(r.U8(particle::kSizePulsePeriod)), kCurveLinear, 2.0f, 0.0f, 1.0f);
        pulse.mode = pulseMode == 1 ? kEasingBackAndForth : kEasingRepeat;
    }

    const float ratio = r.F32(particle::kSpeedRandom);
    const float a = Jitter(r.F32(particle::kSpeedBirth), ratio);
    const float b = Jitter(r.F32(particle::kSpeedDeath), ratio);
    const float startSpeed = scale * a;
    // With relative speeds, a 4 and b -4 at scale 1 ease from 4 to 0 over the particle's whole
    // life.
    const float endSpeed = scale * ((flags & particle::kSpeedRelative) ? a + b : b);
    StartStoredEasing(speed, startSpeed, endSpeed, r.U8(particle::kSpeedCurve),
                      r.U8(particle::kSpeedCurve + 1), life);

    riseSpeed = scale * RandomFloat(r.F32(particle::kRiseMin), r.F32(particle::kRiseMax));

    PickSizes(r, particle::kWidthBirth, 412, (flags & particle::kWidthsRelative) != 0, scale, widthBirth,
              widthMiddle, widthDeath);
    // Shared heights also share the width triplet's random draws.
    if (flags & particle::kHeightIsWidth) {
        heightBirth = widthBirth;
        heightMiddle = widthMiddle;
        heightDeath = widthDeath;
    } else {
        PickSizes(r, particle::kHeightBirth, 432, (flags & particle::kHeightsRelative) != 0, scale,
                  heightBirth, heightMiddle, heightDeath);
    }
    width = widthBirth;
    height = heightBirth;

    // Without a geometry, position and direction keep their previous values.
    if (owner.geometry) owner.geometry->SetBirth(*this, by->matrix);
    // Unless the task keeps local positions, the instance's translation is added, so the particle
    // lives in world space.
    if (!owner.KeepsLocalPositions()) position = position + MatrixRow(by->matrix, 3);
    if (const float offset = r.F32(particle::kStartOffset); std::fabs(offset) >= kZero)
        position = position + direction * (offset * scale);

    float x = static_cast<float>(r.S16(particle::kSpinBirth));
    if (const float j = r.S16(particle::kSpinJitterBirth); j != 0) x += RandomFloat(-j, j);
    float y = static_cast<float>(r.S16(particle::kSpinDeath));
    if (const float j = r.S16(particle::kSpinJitterDeath); j != 0) y += RandomFloat(-j, j);
    // With relative spin, birth 90 and death 180 make the spin end at 270.
    if (flags & particle::kSpinRelative) y += x;
    const Vec3 spinFrom = (flags & particle::kSpinAllAxes) ? Vec3{x, x, x} : Vec3{0, 0, x};
    const Vec3 spinTo = (flags & particle::kSpinAllAxes) ? Vec3{y, y, y} : Vec3{0, 0, y};
    StartStoredEasing(spin, spinFrom, spinTo, r.U8(particle::kSpinCurve), r.U8(particle::kSpinCurve + 1),
                      life);
    // The spinning flag stays 0 only for an easing that is stopped and at zero.
    spinning = (spin.mode != kEasingStopped || Vec3Length(spin.current) > kZero) ? 1 : 0;

    if (flags & particle::kWander) {
        wanderTarget = direction;
        // The first new target comes after 15 to 60 frames.
        wanderClock = RandomFloat(15.0f, 60.0f);
    }
    return true;
}

void cEftParticlePrim::Update() {
    if (IsFree()) return;
    tEftParticle& owner = Owner();
    const EffectParams& r = *owner.GetParams();
    const std::uint32_t flags = owner.Flags();
    const float step = owner.GetStep();

    // Speed is stepped first, so the width-by-speed factor and this frame's move both use the new
    // value.
    speed.update(step);

    // The life fraction uses phaseTime from before this frame's step, since the base Update runs
    // last.
    width = ThreePoint(widthBirth, widthMiddle, widthDeath, LifeFraction(r, 408, *this));
    if (flags & particle::kWidthBySpeed) width *= speed.current;
    // A shared height copies the width after the speed factor has been applied.
    height = (flags & particle::kHeightIsWidth)
                 ? width
                 : ThreePoint(heightBirth, heightMiddle, heightDeath, LifeFraction(r, 428, *this));

    const std::uint8_t pulseMode = r.U8(particle::kSizePulse) & 15u;
    if (pulseMode == 3) {
        // Mode 3 scales both sizes by one draw from 0 to 1, made fresh every frame.
        const float f = RandomFloat(0.0f, 1.0f);
        width *= f;
        height *= f;
    } else if (pulseMode == 1 || pulseMode == 2) {
        pulse.update(step);
        width *= pulse.current;
        height *= pulse.current;
    }

    float y;
    if (const std::uint8_t period = r.U8(particle::kColourCycle); period != 0) {
        float x = 2.0f * phaseTime / static_cast<float>(period);
        while (x >= 2.0f) x -= 2.0f;
        // This triangle wave runs birth to death and back every 2 × period frames. For example,
        // period 20 and phaseTime 30 give x 3.0, folded to 1.0, so y is 1.0.
        y = x < 1.0f ? x : 2.0f - x;
    } else {
        y = LifeFraction(r, particle::kColourCurve, *this);
    }
    // y 0.25 gives the colour halfway from birth to mid-life; y 0.75 gives it halfway from
    // mid-life to death.
    colour = y < 0.5f ? colourBirth.lerp(2.0f * y, colourMiddle) : colourMiddle.lerp(2.0f * (y - 0.5f), colourDeath);

    // The old position serves both the collision line and the new direction.
    const Vec3 previous = position;
    position = position + direction * (step * speed.current);
    // The task's gravity offset at phaseTime is added every frame.
    position = position + owner.CalcGravity(phaseTime);

    spin.update(step);

    if (flags & particle::kWander) {
        // Slerp returns a unit vector, so with wander the direction is always normalised.
        direction = Slerp(direction, wanderTarget, step * 0.1f);
        wanderClock -= step;
        if (wanderClock <= 0) {
            const float a = RandomFloat(-75.0f, 75.0f) * kDegreesToRadians;
            const float b = RandomFloat(-180.0f, 180.0f) * kDegreesToRadians;
            // v is a unit vector up to 75 degrees from local Z. The basis turns local Z onto the
            // current direction, so the new target lies in a cone around it.
            const Vec3 v{std::sin(a) * std::sin(b), -std::sin(a) * std::cos(b), std::cos(a)};
            wanderTarget = Vec3Normalize(Vec3TransformNormal(v, BasisAlong(Vec3Normalize(direction))));
            wanderClock = RandomFloat(10.0f, 30.0f);
        }
    }

    bool bounced = false;
    cEftGroup* group = owner.Group();
    if (owner.IsCollisionEnabled() && group && !group->collisionShapes.empty()) {
        const cCollisionLine line(height, cAttachment(previous), cAttachment(position));
        for (const auto& shape : group->collisionShapes) {
            HitResult hit;
            if (!shape || !shape->hitLine(&line, &hit)) continue;
            // Only the first shape hit counts. The particle is placed at the hit point plus the
            // normal, and heads along the normal with half its direction's length.
            position = hit.point + hit.normal;
            direction = hit.normal * (Vec3Length(direction) * 0.5f);
            riseSpeed *= 0.75f;
            bounced = true;
            break;
        }
    }

    const float riseAcceleration = r.F32(particle::kRiseAcceleration);
    // A bounce skips the rise on that frame.
    if (!bounced && (std::fabs(riseSpeed) >= kZero || std::fabs(riseAcceleration) >= kZero)) {
        position.y += step * riseSpeed;
        riseSpeed += step * riseAcceleration;
        // Without wander, the direction is pointed along this frame's actual move, so rise and
        // gravity bend the path.
        if (!(flags & particle::kWander)) direction = Vec3DirectionTo(previous, position);
    }

    // Layers, age, phase time and fade state come last; the end of the fade frees the particle.
    cEftPrimBase::Update();
}

// --- the task ---------------------------------------------------------------------------------

tEftParticle::tEftParticle(const EffectParams* record, cEftGroup* group) : tEftEmitBase(record, group) {
    geometry = cKvEftPGeometry::Create(this);
    poolSize = record->U16(kEmitterPoolSize);
    pool = std::make_unique<cEftParticlePrim[]>(poolSize);
    for (std::uint16_t i = 0; i < poolSize; ++i) pool[i].Bind(this);
    // Pools past the 16-bit budget are refused at load; 32 bits keep a wrapped value impossible.
    vertexBudget =
        particle::kVerticesPerParticle[std::min<std::uint8_t>(PrimitiveType(), particle::kQuad)] * poolSize;
}

tEftParticle::~tEftParticle() {
    // The instances and the active list refer to the pool: drop them before it goes.
    instances.clear();
    active.clear();
    // The geometry is released before the pool its particles live in.
    geometry.reset();
    pool.reset();
}

void tEftParticle::Update() {
    // Emit sets emitted again during the base Update; Draw reads it for the debug colour.
    emitted = 0;
    tEftEmitBase::Update();
}

void tEftParticle::FinishSerial() {
    tEftEmitBase::FinishSerial();
    // Stopped tasks add nothing. Otherwise the count is the active list after this frame's
    // compaction.
    if (queuedPrimitives == kNotQueued) return;
    if (sEffect* manager = sEffect::Instance())
        manager->particleCount.fetch_add(static_cast<std::uint32_t>(active.size()), std::memory_order_relaxed);
}

void tEftParticle::Draw() {
    const sEffect* manager = sEffect::Instance();
    if (manager && manager->debugSwitch && geometry) {
        // One colour marks a frame that emitted, the other a frame that did not.
        const Color colour(emitted ? 0xFFFFFF00u : 0xFF0000FFu);
        for (const auto& instance : instances) {
            geometry->DrawDebug(colour, instance->matrix);
            if (sPrim* prims = sPrim::Instance()) prims->addPivot(cPrimPivot(instance->matrix, 30.0f));
        }
    }
    tEftEmitBase::Draw();
}

std::int32_t tEftParticle::GetLifetimeLimit() const {
    if (emissionPeriod < 0) return -1;
    const EffectParams& r = *GetParams();
    // An instance emits until the period ends, and its last particle can live at most the three
    // maximum durations. For example, period 60 with maxima 10, 30 and 20 gives a limit of 120.
    return emissionPeriod + r.S16(particle::kFadeInRange + 2) + r.S16(particle::kFadeInRange + 6) +
           r.S16(particle::kFadeInRange + 10);
}

bool tEftParticle::Emit(cEftInsBase& instance) {
    // A failed camera test launches nothing and returns false.
    if (!tEftEmitBase::Emit(instance)) return false;
    // A count of 0 launches nothing but still reports the emission as made.
    const int count = GetParams()->U8(kEmitterPerEmission);
    // Each launch takes the first free particle from index 0. Particles before the last one
    // launched were busy and stay busy during the emission, so the next scan starts after it; a
    // scan that finds none free drops the rest of the emission.
    std::uint32_t from = 0;
    for (int n = 0; n < count; ++n) {
        std::uint32_t i = from;
        while (i < poolSize && !LaunchPrimitive(&pool[i], instance)) ++i;
        if (i >= poolSize) break;
        // emitted is set only when a launch succeeded.
        emitted = 1;
        from = i + 1;
    }
    return true;
}

cEftPrimBase* tEftParticle::GetPrim(std::uint16_t index) {
    // Indices past the pool return null, which the base's pool scans skip.
    return index < poolSize ? &pool[index] : nullptr;
}

std::unique_ptr<cEftInsBase> tEftParticle::CreateInstance(cEftGroup* forGroup) {
    return std::make_unique<cEftParticleIns>(this, forGroup);
}

bool tEftParticle::KeepsLocalPositions() const {
    // Local positions need both the follow flag and an attachment that follows; Launch then leaves
    // out the instance's translation.
    return (Flags() & particle::kFollowParent) != 0 && group_ && group_->attachment.Follows();
}

tEftBase* CreateParticleTask(const EffectParams* record, cEftGroup* group) {
    // The kind table's PARTICLE row creates tasks through this function.
    return new tEftParticle(record, group);
}

}  // namespace Kv
