// Kv::tEftSpark (kind 6, "SPARK"): an emitter whose instances launch sparks (Kv::cEftSparkPrim)
// from a fixed pool. A spark is a short trail of points whose head flies out in a random direction
// inside a cone, accelerates, rises or sinks, may fall and bounce off the group's collision shapes,
// and changes its head and tail colours over its life. Sparks are drawn as line segments or as a
// ribbon facing the camera, in one indexed draw per task.
//
// Threads: Emit and Launch run inside the task's Update job; the sparks' Update as parallel jobs of
// UpdateSerial, each writing only its own spark; Render on the game thread.
#pragma once

#include <cstdint>
#include <memory>

#include "effects/kinds/emitter.h"
#include "effects/values/color.h"
#include "effects/values/range.h"
#include "effects/values/vec3.h"

namespace Kv {

// Record offsets of the SPARK record (320 bytes).
namespace spark {
constexpr std::size_t kFlags = 236;          // u32
constexpr std::size_t kFadeInRange = 240;    // s16 min, max; hold at 244 and fade-out at 248 follow
constexpr std::size_t kPointsMin = 252;      // byte
constexpr std::size_t kPointsMax = 253;      // byte: also every spark's point capacity
constexpr std::size_t kStartRadius = 256;
constexpr std::size_t kConeMin = 260;        // s16 degrees
constexpr std::size_t kConeMax = 262;
constexpr std::size_t kSpeedMin = 264;
constexpr std::size_t kSpeedMax = 268;
constexpr std::size_t kAcceleration = 272;
constexpr std::size_t kRiseSpeed = 276;
constexpr std::size_t kRiseMode = 280;       // byte
constexpr std::size_t kRiseChange = 284;
constexpr std::size_t kHeadWidthMin = 288;   // f32 min, max
constexpr std::size_t kTailWidthMin = 296;   // f32 min, max
constexpr std::size_t kTailColourBirth = 304;
constexpr std::size_t kTailColourDeath = 308;
constexpr std::size_t kHeadColourBirth = 312;
constexpr std::size_t kHeadColourDeath = 316;

enum Flag : std::uint32_t {
    kSpindle = 1u << 1,
    kUByAge = 1u << 2,
    kCollide = 1u << 3,
};
}  // namespace spark

class tEftSpark;

class cEftSparkPrim : public cEftPrimBase {
public:
    // Fade-in, hold and fade-out drawn from the record's ranges.
    void PickDurations() override;
    // Colours, cone direction, acceleration, speed, rise, widths, point count and start points.
    bool Launch(cEftInsBase* by) override;
    // Life colours, trail shift, movement, gravity, collision and bounce, acceleration and rise,
    // then the life.
    void Update() override;

    tEftSpark& Owner() const;

    std::unique_ptr<Vec3[]> points;  // point 0 the head; capacity: the record's points maximum
    Vec3 velocity;
    Vec3 acceleration;
    Vec3 riseDirection{0, 1, 0};
    float riseSpeed = 0;
    cRangeValue<float> width;    // a: head, b: tail
    cRangeValue<Color> colours;  // a: tail, b: head
    std::uint8_t pointCount = 0;
};

class tEftSpark : public tEftEmitBase {
public:
    // The pool bound in index order and the budgets.
    tEftSpark(const EffectParams* record, cEftGroup* group);
    ~tEftSpark() override;

    std::uint8_t GetKind() const override { return 6; }
    bool IsCollisionEnabled() const override { return (Flags() & spark::kCollide) != 0; }
    // Times the draw and draws every live spark by the first layer's texture: lines or an
    // untextured ribbon (id 0), a ribbon over the screen texture (1, 2) or a textured ribbon.
    void Render() override;
    // -1 for an endless emission; else the period plus the longest spark life.
    std::int32_t GetLifetimeLimit() const override;
    // The camera test, then per spark of the emission the first free one from index 0.
    bool Emit(cEftInsBase& instance) override;
    cEftPrimBase* GetPrim(std::uint16_t index) override;

    std::uint32_t Flags() const { return GetParams()->U32(spark::kFlags); }
    // Two vertices per point and six indices per segment; else one and two (line mode).
    bool RibbonLayout() const { return ribbon_; }
    // Half-width side vector at point j of the spark; side is kept when the segment has no length.
    Vec3 GetSparkSideOffset(const cEftSparkPrim& s, int j, const Vec3& side) const;
    // The index list of the live sparks into out (room for the index budget); returns the count.
    std::uint32_t BuildSparkIndices(std::uint16_t* out) const;
    // The primitives the live sparks make: one line or two triangles per segment.
    std::uint32_t PrimitiveCount() const;

    std::unique_ptr<cEftSparkPrim[]> pool;
    std::uint16_t poolSize = 0;
    std::uint8_t pointCapacity = 0;
    std::uint32_t vertexBudget = 0;
    std::uint32_t indexBudget = 0;

private:
    enum class Path : std::uint8_t { kUntextured, kScreen, kTextured };
    void DrawSparks(Path path);

    bool ribbon_ = false;
};

tEftBase* CreateSparkTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
