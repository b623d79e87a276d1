// The afterimage trails. Kv::tEftZanbbd (kind 9, "ZANBBD") follows one point (its group's
// attachment plus the record's position offset), keeps its path over the last frames and draws it
// as a camera-facing ribbon three vertices wide (a centre line and two edges), optionally closed by
// a half disc at the head. Kv::tEftZanplu (kind 10, "ZANPLU") follows several trail lines, each with
// its own attachment and history, and draws the surface swept between them; effect requests make
// it without lines (it then only lives until killed), lines come from AddTrailLine.
//
// Threads: Init and Render on the game thread; Update as a job of the sweep pass, touching only the
// task (it reads the attachment, the camera and the record).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/core/attachment.h"
#include "effects/kinds/effect_task.h"
#include "effects/values/color.h"
#include "effects/values/vec3.h"

namespace Kv {

// Record offsets of the ZANBBD record (256 bytes).
namespace zanbbd {
constexpr std::size_t kFlags = 220;     // u32
constexpr std::size_t kHistory = 224;   // byte: frames
constexpr std::size_t kSamples = 225;   // byte: samples per frame
constexpr std::size_t kHeadWidth = 228;
constexpr std::size_t kTailWidth = 232;
constexpr std::size_t kCentreHead = 236;
constexpr std::size_t kCentreTail = 240;
constexpr std::size_t kEdgeHead = 244;
constexpr std::size_t kEdgeTail = 248;
constexpr std::size_t kSpread = 252;

enum Flag : std::uint32_t {
    kClearHead = 1u << 0,
    kHeadCap = 1u << 2,
    kSpindle = 1u << 3,
    kHeadStays = 1u << 4,
    kFrozenHistory = 1u << 5,
    kHeadCoasts = 1u << 6,
    kScreenCopy = 1u << 7,
};
}  // namespace zanbbd

// Record offsets of the ZANPLU record (272 bytes).
namespace zanplu {
constexpr std::size_t kFlags = 220;
constexpr std::size_t kHistory = 224;
constexpr std::size_t kSamples = 225;
constexpr std::size_t kWidthRatio = 228;
constexpr std::size_t kDrift = 232;
constexpr std::size_t kSpread = 236;

enum Flag : std::uint32_t {
    kClearHead = 1u << 0,
    kSpindle = 1u << 2,
    kHeadsStay = 1u << 3,
    kFrozen = 1u << 4,
    kScreenCopy = 1u << 5,
};
}  // namespace zanplu

// The five drawing paths of the trails: the screen copy, layers 2 or 3 textured, untextured, a
// screen texture, a file texture.
enum class TrailPath : std::uint8_t { kScreenCopy, kMulti, kUntextured, kScreen, kTextured };

// The history of one followed point: points (0 the head, higher older) and the last three heads.
struct TrailHistory {
    // count points at the origin.
    void Allocate(std::uint32_t pointCount);
    // One frame of ageing: with a spread, points from 2 on move away from their predecessors and
    // then relax halfway towards them once per sample; else they move down one place per sample.
    // Gravity g is added to each point moved (when addGravity).
    void Age(std::uint8_t samples, float spread, float step, const Vec3& g, bool addGravity);
    // The three heads move on to `next`.
    void Push(const Vec3& next);
    // Point 0 := head, and the samples between the head and the previous frame: the previous head
    // for one sample, else a quadratic B-spline through the three heads (points 2 .. samples get g).
    void Sample(std::uint8_t samples, const Vec3& g, bool addGravity);
    // Every point and both earlier heads := head.
    void Collapse();

    std::unique_ptr<Vec3[]> points;
    std::uint32_t count = 0;
    Vec3 head, previousHead, headBefore;
};

// The point a trail follows: the attachment's position plus offset without anything followed,
// else the offset as a point in the followed world matrix.
Vec3 TrailFollowedPoint(const cAttachment& attachment, const Vec3& offset);
// The reset distance of the camera the group's mask selects (the current camera when the mask is
// 0, the manager's camera override is set, or no camera matches); 500 without any camera.
float TrailResetDistance(const cEftGroup* group);
// The number of points that hold history: samples x updates + 1, at most count.
std::uint32_t TrailFormedCount(std::uint8_t samples, std::uint32_t updateCount, std::uint32_t count);
// j / D with D = 1 for c <= 2, else c - 1.
float TrailRatio(std::uint32_t j, std::uint32_t formed);

class tEftZanbbd : public tEftBase {
public:
    tEftZanbbd(const EffectParams* record, cEftGroup* group);
    ~tEftZanbbd() override;

    // Points, budgets and the index list (records with no history or sizes beyond 16 bits are
    // refused at load; here they leave the trail without points, never drawn).
    void Init() override;
    // Ageing, the new head by the fade-out rules, the samples, the head velocity, the collapse on a
    // jump, then the fade.
    void Update() override;
    std::uint8_t GetKind() const override { return 9; }
    void Render() override;
    bool UsesScreenCopy() const override;

    // The vertices of point j (centre, plus edge, minus edge) and its width.
    struct PointVertices {
        Vec3 position[3];
        Color colour[3];
        float width = 0;
    };
    PointVertices WriteZanbbdPoint(std::uint32_t j, std::uint32_t formed) const;
    std::uint32_t Flags() const { return record_->U32(zanbbd::kFlags); }

    std::uint8_t history = 0, samples = 0;
    TrailHistory trail;
    Vec3 headVelocity;
    std::uint32_t vertexBudget = 0;
    std::uint32_t indexCount = 0;
    std::shared_ptr<Bramix::CImmutableBuffer> indexBuffer;

private:
    void Draw(TrailPath path);
};

// One followed line of a line trail.
struct cTrailLine {
    virtual ~cTrailLine() = default;
    cAttachment attachment;
    TrailHistory trail;
    Color colours[2];  // at the head, at the tail
};

class tEftZanplu : public tEftBase {
public:
    tEftZanplu(const EffectParams* record, cEftGroup* group);
    ~tEftZanplu() override;

    // The base update; with two lines or more (and running) the lines age, follow and collapse on a
    // jump, then the fade. Without lines the fade is never applied: the task lives until killed.
    void Update() override;
    std::uint8_t GetKind() const override { return 10; }
    void Render() override;
    bool UsesScreenCopy() const override;

    // The factor that pulls point j of every line towards line 0.
    float GetZanpluSpan(std::uint32_t j, std::uint32_t formed) const;
    std::uint32_t Flags() const { return record_->U32(zanplu::kFlags); }

    std::uint8_t history = 0, samples = 0;
    std::vector<std::unique_ptr<cTrailLine>> lines;
    std::uint32_t pointCount = 0, vertexBudget = 0, indexCount = 0;
    std::shared_ptr<Bramix::CImmutableBuffer> indexBuffer;

private:
    void Draw(TrailPath path);
};

// Adds a trail line that follows attachment with colours at the head and at the tail, and sizes the
// task for its lines: point count, vertex budget, the point-major index list. False (nothing added)
// for a record with no history or samples, or counts beyond 16 bits. Native only.
bool AddTrailLine(tEftZanplu& task, const cAttachment& attachment, Color head, Color tail);

tEftBase* CreateZanbbdTask(const EffectParams* record, cEftGroup* group);
tEftBase* CreateZanpluTask(const EffectParams* record, cEftGroup* group);

}  // namespace Kv
