// Kv::tEftRing (kind 3, "RING"): a band swept around an axis. Three rows of vertices (inner edge,
// middle line, outer edge) at the same angles make two strips of triangles; radii, height, axis
// offset, rotation, scales, wave and the three row colours are eased over the task's life. The
// band lies in its transform's XZ plane or faces the camera, may cover a partial arc, and draws
// with one of the ten ring programs (effect-manager programs 0 to 9) in one indexed draw.
//
// Threads: the constructor, Init and Render on the game thread; Update as a job of the sweep pass
// (it touches only the task's own state). The index table is built with the effect manager,
// before any task exists, and only read afterwards.
#pragma once

#include <cstdint>

#include "effects/kinds/effect_task.h"
#include "effects/values/color.h"
#include "effects/values/easing.h"
#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

// Ring flags (record offset 220).
enum RingFlag : std::uint32_t {
    kRingBillboard = 0x1,
    kRingCentredHeight = 0x4,
    kRingPlanarUV = 0x8,
    kRingSweep = 0x10,
    kRingRefraction = 0x40,
    kRingRandomYaw = 0x100,
    kRingOddTurn = 0x200,
};

// The index table covers this many segments (records are clamped to it at load).
constexpr int kRingMaxSegments = 65;
constexpr int kRingIndicesPerSegment = 12;

// The vertex kinds of the ring's draw modes.
enum class RingVertexKind : std::uint8_t { Plain, Textured, Planar, Layered, Refraction };

class tEftRing : public tEftBase {
public:
    // The base, a random wave phase when the record has a wave, and the vertex and index counts.
    tEftRing(const EffectParams* record, cEftGroup* group);

    // Starts the stored easings over the life; radii and height scaled by the group's size scale;
    // the rotation (endless hold: a speed instead) and the random start yaw.
    void Init() override;
    // The base update, then (running and past the start delay) the easings, the wave phase, the
    // world matrix, the three rows, the current rotation and the fade.
    void Update() override;
    std::uint8_t GetKind() const override { return 3; }
    void Render() override;
    bool UsesScreenCopy() const override { return (RingFlags() & kRingRefraction) != 0; }

    // Draw mode 0 to 9 from the layers' texture ids and the flags.
    int DrawMode() const;
    static RingVertexKind VertexKindOf(int mode, std::uint32_t ringFlags);
    // The colour a vertex of segment i receives from C (hue shift, open arc ends, alpha wave).
    Color VertexColour(Color c, int segment) const;
    // The shader's local matrix of this draw.
    ZQ4::MATRIX LocalMatrix() const;
    std::uint32_t RingFlags() const { return record_->U32(220); }
    int Segments() const { return segments_; }

    ZQ4::MATRIX world = ZQ4::MATRIX::Identity();
    cEasing<float> innerRadius, outerRadius, height, axisOffset, scaleX, scaleZ;
    float rows[3][3] = {};  // inner, middle, outer: (X factor, height, Z factor)
    cEasing<Vec3> rotation;
    Vec3 rotationSpeed;    // degrees per frame, only with an endless hold
    Vec3 currentRotation;  // degrees, as drawn
    cEasing<float> waveAmplitude;
    float wavePhase = 0;  // degrees
    cEasing<Color> colours[3];  // inner edge, middle line, outer edge
    std::uint16_t vertexCount = 0;
    std::uint16_t indexCount = 0;

private:
    // Fills the vertices of the kind into out (3 x (n + 1) of them).
    void WriteVertices(std::uint8_t* out, RingVertexKind kind, const Color faded[3], const float uStep[3]) const;
    void FillConstants(float* c, int mode) const;

    int segments_ = 0;
};

// The shared index table: 12 indices per segment for 65 segments, built once with the effect
// manager and released with it.
void BuildRingIndices();
void FreeRingIndices();
// Null outside the effect manager's life.
const std::uint16_t* RingIndices();

tEftBase* CreateRingTask(const EffectParams* record, cEftGroup* group);

// Source of ring program 0 to 9 (one per draw mode); null for other numbers.
const Bramix::ShaderContainer* RingProgramContainer(int program);

}  // namespace Kv
