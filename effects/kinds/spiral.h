// Kv::tEftSpiral (kind 4, "SPIRAL"): spiral trails. Instances (Kv::cEftSpiralIns) emit primitives
// (Kv::cEftSpiralPrim) from a fixed pool; each primitive is a point orbiting a centre at an eased
// radius while the centre drifts along the emission axis. The last positions form its trail,
// drawn as lines or as a ribbon three vertices wide (centre line and two edges) in one of six
// variants: lines, plain, screen, textured, layered, or distorting the screen copy.
//
// Threads: Emit and Launch run inside the task's Update job; each live primitive's Update is a job
// of the serial pass touching only its primitive; Render on the game thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/kinds/emitter.h"
#include "effects/values/color.h"
#include "effects/values/easing.h"
#include "effects/values/vec3.h"

namespace Kv {

// Spiral flags (record offset 236).
enum SpiralFlag : std::uint32_t {
    kSpiralRandomAngle = 0x1,
    kSpiralLines = 0x4,
    kSpiralSymmetricWidth = 0x8,
    kSpiralPointedHead = 0x10,
    kSpiralStretchedU = 0x20,
    kSpiralWidthV = 0x40,
    kSpiralDistortion = 0x100,
};

enum class SpiralVariant : std::uint8_t { kLines, kPlain, kScreen, kTextured, kLayered, kDistortion };

class tEftSpiral;

class cEftSpiralIns : public cEftInsBase {
public:
    cEftSpiralIns(tEftEmitBase* task, cEftGroup* group);
    // The base matrix, then a random turn per axis between the record's minimum and maximum.
    void UpdateMatrix() override;

    float angle = 0;  // degrees
};

class cEftSpiralPrim : public cEftPrimBase {
public:
    // The task's fade-in, hold and fade-out.
    void PickDurations() override;
    // False when busy. Point count, axis and radial direction from the instance, drift, the eased
    // radius and widths, angle and angular speed; the trail collapsed onto the instance.
    bool Launch(cEftInsBase* by) override;
    // Substeps of shift, drift and orbit; the collapse on the first update or after a jump; gravity;
    // then the base update.
    void Update() override;

    // Trail fraction, width and side vector of point i as drawn.
    float TrailFraction(int i) const;
    float Width(int i) const;
    Vec3 Side(int i, float width, const Vec3& view) const;
    // The drawn position of point i (widened away from its centre).
    Vec3 Position(int i) const;

    tEftSpiral& Spiral() const;

    std::uint8_t pointCount = 0;
    std::vector<Vec3> trail;    // maximum points, allocated at the first launch
    std::vector<Vec3> centres;  // the same size
    Vec3 axis, radial;
    float driftSpeed = 0, driftDistance = 0;
    cEasing<float> orbitRadius;
    float angle = 0, angularSpeed = 0;  // degrees, degrees per frame
    cEasing<float> headWidth, tailWidth;
};

class tEftSpiral : public tEftEmitBase {
public:
    // The pool bound to the task and the four capacities.
    tEftSpiral(const EffectParams* record, cEftGroup* group);
    ~tEftSpiral() override;

    std::uint8_t GetKind() const override { return 4; }
    void Render() override;
    bool UsesScreenCopy() const override;
    // -1 for an endless emission; else the period plus the task's life.
    std::int32_t GetLifetimeLimit() const override;
    // The camera test, then per primitive of the emission the first that launches; the instance's
    // angle turns for every primitive tried.
    bool Emit(cEftInsBase& instance) override;
    cEftPrimBase* GetPrim(std::uint16_t index) override;
    std::unique_ptr<cEftInsBase> CreateInstance(cEftGroup* forGroup) override;

    std::uint32_t SpiralFlags() const { return GetParams()->U32(236); }
    std::uint8_t MaxPoints() const { return GetParams()->U8(265); }
    // The ribbon variant Render draws after the lines (kLines: lines only); by the textures found
    // (ResolveTextures), so only while drawing.
    SpiralVariant RibbonVariant() const;
    bool DrawsLines() const;

    std::unique_ptr<cEftSpiralPrim[]> pool;
    std::uint16_t poolSize = 0;
    std::uint32_t ribbonVertexCapacity = 0, ribbonIndexCapacity = 0;
    std::uint32_t lineVertexCapacity = 0, lineIndexCapacity = 0;

private:
    void DrawLines();
    void DrawRibbon(SpiralVariant variant);
};

tEftBase* CreateSpiralTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
