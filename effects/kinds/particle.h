// Kv::tEftParticle: the PARTICLE kind. Its emitter instances (Kv::cEftParticleIns) travel and turn
// while they emit; each emission launches particles (Kv::cEftParticlePrim) from a fixed pool. A
// particle is born on the emitter geometry, flies along its birth direction with an eased speed,
// may rise, fall, wander and bounce off the group's collision shapes, and changes width, height,
// spin and colour over its life.
//
// Threads: Update, Emit, Launch and the instances' UpdateMatrix run inside the task's Update job;
// the particles' Update runs as parallel jobs of UpdateSerial, each writing only its own particle;
// Draw on the game thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/kinds/emitter.h"
#include "effects/kinds/particle_geometry.h"
#include "effects/values/color.h"
#include "effects/values/easing.h"
#include "effects/values/vec3.h"

namespace Kv {

// Record offsets of the PARTICLE record (448 bytes).
namespace particle {
constexpr std::size_t kFlags = 236;             // u32
constexpr std::size_t kShapeAndDirection = 240; // low 4 bits shape, high 4 bits direction type
constexpr std::size_t kStartOffset = 244;       // f32
constexpr std::size_t kShapeParams = 248;       // 20 bytes, by shape
constexpr std::size_t kInstanceDuration = 268;  // u16
constexpr std::size_t kInstanceSpeedStart = 272;
constexpr std::size_t kInstanceSpeedEnd = 276;
constexpr std::size_t kInstanceSpeedCurve = 280;
constexpr std::size_t kInstanceFall = 288;
constexpr std::size_t kInstanceRotationStart = 292;  // f32 x 3
constexpr std::size_t kInstanceRotationEnd = 304;    // f32 x 3
constexpr std::size_t kInstanceRotationCurve = 316;
constexpr std::size_t kRotationStartRandom = 320;
constexpr std::size_t kRotationEndRandom = 324;
constexpr std::size_t kFadeInRange = 328;  // s16 min, max; hold and fade-out follow
constexpr std::size_t kPrimitive = 340;    // low 4 bits type, high 4 bits orientation
constexpr std::size_t kAnchor = 341;
constexpr std::size_t kColourBirth = 344;
constexpr std::size_t kColourDeath = 348;
constexpr std::size_t kColourMiddle = 352;
constexpr std::size_t kColourCurve = 356;
constexpr std::size_t kHueJitter = 360;
constexpr std::size_t kColourCycle = 361;
constexpr std::size_t kSizePulse = 362;
constexpr std::size_t kSizePulsePeriod = 363;
constexpr std::size_t kSpeedBirth = 364;
constexpr std::size_t kSpeedDeath = 368;
constexpr std::size_t kSpeedCurve = 376;
constexpr std::size_t kSpeedRandom = 380;
constexpr std::size_t kRiseMin = 384;
constexpr std::size_t kRiseMax = 388;
constexpr std::size_t kRiseAcceleration = 392;
constexpr std::size_t kWidthBirth = 396;  // birth, death, mid-life; curve 408; random 412
constexpr std::size_t kHeightBirth = 416; // birth, death, mid-life; curve 428; random 432
constexpr std::size_t kSpinBirth = 436;   // s16
constexpr std::size_t kSpinDeath = 438;   // s16
constexpr std::size_t kSpinCurve = 440;
constexpr std::size_t kSpinJitterBirth = 442;  // s16
constexpr std::size_t kSpinJitterDeath = 444;  // s16

// Particle flags (offset 236).
enum Flag : std::uint32_t {
    kFaceCamera = 1u << 1,
    kOnSurface = 1u << 2,
    kFollowParent = 1u << 3,
    kCollide = 1u << 4,
    kRotationRelative = 1u << 5,
    kSpinRelative = 1u << 6,
    kSpinAllAxes = 1u << 7,
    kHeightIsWidth = 1u << 8,
    kWidthsRelative = 1u << 9,
    kWidthBySpeed = 1u << 10,
    kHeightsRelative = 1u << 11,
    kSpeedRelative = 1u << 12,
    kTransparentTail = 1u << 13,
    kSaturatedTail = 1u << 14,
    kWander = 1u << 16,
};

enum PrimitiveType : std::uint8_t { kPoint = 0, kLine = 1, kTriangle = 2, kQuad = 3 };
constexpr std::uint32_t kVerticesPerParticle[4] = {1, 2, 3, 4};
constexpr std::uint32_t kIndicesPerParticle[4] = {1, 2, 3, 6};
}  // namespace particle

class tEftParticle;

class cEftParticleIns : public cEftInsBase {
public:
    // The speed and rotation easings from the record (rotations with their random ratios).
    cEftParticleIns(tEftParticle* task, cEftGroup* group);

    // Placement, travel and fall, the camera's axes with flag bit 1, then the extra rotation.
    void UpdateMatrix() override;
    // While not fading out; afterwards only with a parent group.
    bool TracksParent() const override;

    cEasing<float> speed;
    cEasing<Vec3> rotation;
    Vec3 travel;
    float fallSpeed = 0;
};

class cEftParticlePrim : public cEftPrimBase {
public:
    void PickDurations() override;
    // Colours, pulse, speed, rise, sizes, birth on the geometry, spin and wander.
    bool Launch(cEftInsBase* by) override;
    // Sizes, pulse, colour, movement, gravity, spin, wander, collision and rise, then the life.
    void Update() override;

    tEftParticle& Owner() const;

    // Not free, of some size, and not fully transparent.
    bool IsDrawn() const;
    bool IsShown() const override { return IsDrawn(); }
    // The vertex writers of the four drawing paths: jobs with the particle's first vertex in the
    // task's vertices. Each writes only its own particle's vertices.
    void WriteUntexturedVertices(std::uint32_t first);
    void WriteTexturedVertices(std::uint32_t first);
    void WriteCellVertices(std::uint32_t first);
    void WriteMultiVertices(std::uint32_t first);
    // Positions and colours of this particle's vertices at `vertex`, `stride` bytes apart.
    void WriteParticleVertices(std::uint8_t* vertex, std::uint32_t stride) const;
    // Right and up half-extents by the orientation (the identity's axes without a camera).
    void GetParticleAxes(Vec3& right, Vec3& up) const;

    Color colourBirth{0xFFFFFFFFu}, colourDeath{0xFFFFFFFFu}, colourMiddle{0xFFFFFFFFu};
    cEasing<float> pulse;
    cEasing<float> speed;
    float riseSpeed = 0;
    float widthBirth = 0, widthDeath = 0, widthMiddle = 0;
    float heightBirth = 0, heightDeath = 0, heightMiddle = 0;
    Vec3 position;
    Vec3 direction;
    float width = 0, height = 0;
    cEasing<Vec3> spin;
    Color colour{0xFFFFFFFFu};
    std::uint8_t spinning = 0;
    Vec3 wanderTarget;
    float wanderClock = 0;
};

// Vertex positions of one particle of the primitive type around the centre by the anchor byte
// (low 4 bits horizontal, high 4 bits vertical; 0 and 2 put the centre at an edge).
void SetParticleCorners(std::uint8_t type, std::uint8_t anchor, const Vec3& centre, const Vec3& right, const Vec3& up,
                        Vec3 corners[4]);
// The layer's texture coordinates for the type's vertices (one to four) at uv, stride bytes apart:
// its cell's corners, or its offsets and the block's U and V scales.
void WriteLayerUV(const cEftTexLayer& layer, std::uint8_t type, std::uint8_t* uv, std::uint32_t stride);

// The shared index lists of the four primitive types, for 5120 particles each; built once by the
// effect manager.
constexpr std::uint32_t kParticleIndexCapacity = 5120;
void BuildParticleIndexLists();
void FreeParticleIndexLists();
// Null before building and for a type above 3.
const std::uint16_t* ParticleIndexList(std::uint8_t type);
// Effect-manager program 13: particle cells.
const Bramix::ShaderContainer& ParticleCellProgramContainer();

class tEftParticle : public tEftEmitBase {
public:
    // The geometry of the record's shape, the pool bound in index order, the vertex budget.
    tEftParticle(const EffectParams* record, cEftGroup* group);
    ~tEftParticle() override;

    // The emitted flag is cleared, then the emitter update.
    void Update() override;
    // The emitter's serial pass, then the active particles are counted (unless stopped).
    void FinishSerial() override;
    // The emitter shapes and pivots when the debug switch is on, then the base.
    void Draw() override;
    // Times the draw, then one of the four paths by the layers' textures and cells.
    void Render() override;
    std::uint8_t GetKind() const override { return 1; }
    bool IsCollisionEnabled() const override { return (Flags() & particle::kCollide) != 0; }

    // -1 for an endless emission; else the period plus the longest particle life.
    std::int32_t GetLifetimeLimit() const override;
    // The camera test, then per particle of the emission the first free one from index 0.
    bool Emit(cEftInsBase& instance) override;
    cEftPrimBase* GetPrim(std::uint16_t index) override;
    std::unique_ptr<cEftInsBase> CreateInstance(cEftGroup* forGroup) override;

    std::uint32_t Flags() const { return GetParams()->U32(particle::kFlags); }
    std::uint8_t PrimitiveType() const { return GetParams()->U8(particle::kPrimitive) & 15u; }
    std::uint8_t Orientation() const { return GetParams()->U8(particle::kPrimitive) >> 4; }
    float Scale() const { return group_ ? group_->SizeScale() : 1.0f; }
    // Flag bit 3 on a group with a parent: positions stay local to the instance.
    bool KeepsLocalPositions() const;

    enum class DrawPath : std::uint8_t { kUntextured, kTextured, kCells, kMulti };
    // One vertex allocation, the writer jobs, one draw (none when nothing shows).
    void DrawParticles(DrawPath path);
    // Jobs of the render step over chunks of the active list: the first notes which particles of
    // chunk c show and counts them (shownNotes, shownInBlock); the second writes the shown ones'
    // vertices in active order from the chunk's first vertex on, and stops, raising drawnChanged,
    // at the first particle whose showing differs from its note.
    void MarkDrawn(std::uint32_t chunk, std::uint32_t);
    void WriteDrawn(std::uint32_t chunk, std::uint32_t firstVertex);
    // Marks every chunk (a run); then the notes describe the active list.
    void MarkAllDrawn(sTask& tasks);
    // Writes every chunk by the notes (a run); the drawn particles, unless drawnChanged.
    std::uint32_t WriteAllDrawn(sTask& tasks);
    // The cell program with the record's blend mode, colour and the first layer's texture.
    void SetupCellMaterial();

    std::unique_ptr<cKvEftPGeometry> geometry;
    std::unique_ptr<cEftParticlePrim[]> pool;
    std::uint16_t poolSize = 0;
    std::uint8_t emitted = 0;
    std::uint32_t vertexBudget = 0;  // vertices per particle x pool size
    // While drawing: the vertices the writers fill and their stride.
    std::uint8_t* vertices = nullptr;
    std::uint32_t vertexStride = 0;
    // While drawing: the writer and the vertices of one particle.
    JobFunction drawWriter = nullptr;
    std::uint32_t verticesPerParticle = 0;
    std::atomic<bool> drawnChanged{false};
};

tEftBase* CreateParticleTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
