// The debug overlay's primitives; see prim.h.
#include "effects/graphics/prim.h"

#include <cmath>
#include <cstring>

#include "effects/core/logger.h"
#include "effects/graphics/camera.h"
#include "effects/values/matrix.h"
#include "framework/d3d9_device_context.h"

namespace Kv {

namespace {

// Degrees-to-radians factor, used by the outline angles and the capsule arcs.
constexpr float kDegrees = 0.0174532924f;
// Global format 4: position (three floats) and colour, 16 bytes.
constexpr std::uint32_t kColourFormat = 4;

// Matches global format 4 field for field, so the vertex arena's bytes can be written through this
// struct; the size check below holds it to that format's 16 bytes.
struct ColourVertex {
    float x, y, z;
    std::uint8_t rgba[4];
};
static_assert(sizeof(ColourVertex) == 16);

ColourVertex MakeVertex(const Vec3& p, Color c) {
    // Vertex colours are red, green, blue, alpha in memory.
    return {p.x, p.y, p.z, {c.r(), c.g(), c.b(), c.a()}};
}

// count vertices of the colour format in the vertex arena, made the draw state; null when the
// layer is not running.
ColourVertex* AllocColourVertices(std::uint32_t count) {
    const auto& layouts = Bramix::GlobalLayouts();
    // Without the global layouts every primitive's draw returns here before touching any state, so
    // nothing is drawn.
    if (!layouts) return nullptr;
    return reinterpret_cast<ColourVertex*>(Bramix::AllocVertices(*layouts, kColourFormat, count));
}

// The current camera's camera matrix (the inverse of its view); the identity without a camera.
ZQ4::MATRIX CameraMatrix() {
    const sCamera* cameras = sCamera::Instance();
    const tCamera* camera = cameras ? cameras->Current() : nullptr;
    // The identity fallback makes circles and capsules face along the world axes when there is no
    // camera manager or no current camera.
    return camera ? camera->CameraMatrix() : ZQ4::MATRIX::Identity();
}

// The first three floats of row r; the draws read rows 0 to 2 as axes and row 3 as a position.
Vec3 Row(const ZQ4::MATRIX& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

float TargetHeight() {
    const sGraphics* g = sGraphics::Instance();
    // A zero target height falls back to kTargetHeight, so the rectangle scale never divides by
    // zero.
    return static_cast<float>(g && g->targetHeight ? g->targetHeight : sGraphics::kTargetHeight);
}

// An outline of segments + 1 points (the last equals the first), drawn as one line per segment.
// point(a) gives the point at angle a (radians). Zero segments draw nothing.
template <class Point>
void DrawOutline(std::uint8_t segments, Color colour, Point point) {
    if (segments == 0) return;
    const std::uint32_t count = CircleVertexCount(segments);
    ColourVertex* v = AllocColourVertices(count);
    if (!v) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Point i sits at i x 360 / segments degrees, so the last point lands on 360 and closes
        // the loop; 4 segments give 0, 90, 180, 270 and 360.
        const float a = static_cast<float>(i) * 360.0f / static_cast<float>(segments) * kDegrees;
        v[i] = MakeVertex(point(a), colour);
    }
    const Bramix::TemporaryAllocation block =
        Bramix::TemporaryAlloc(Bramix::ScratchArena(), 2u * segments * sizeof(std::uint16_t));
    auto* indices = reinterpret_cast<std::uint16_t*>(block.Pointer());
    if (!indices) return;
    for (std::uint32_t i = 0; i < segments; ++i) {
        indices[2 * i] = static_cast<std::uint16_t>(i);
        indices[2 * i + 1] = static_cast<std::uint16_t>(i + 1);
    }
    Bramix::SetDrawIndices(indices);
    Bramix::DrawVertices(2u * segments, Bramix::kDrawLines);
}

}  // namespace

std::uint32_t CurrentCameraMask() {
    const sCamera* cameras = sCamera::Instance();
    // Only 32 bits exist, so the number wraps: camera 33 gives bit 1, mask 2.
    return 1u << ((cameras ? cameras->CurrentNumber() : 0) % 32);
}

std::mutex& DebugListMutex() {
    static std::mutex mutex;
    return mutex;
}

// --- primitives -----------------------------------------------------------------------------

void iPrim::setState(Color colour, const Bramix::CFileTexture* texture) {
    // The cull mode is set to 0 only when it differs, so an already uncalled state costs no call.
    if (ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get(); ctx && ctx->GetCullMode() != 0) ctx->SetCullMode(0);
    sGraphics* g = sGraphics::Instance();
    if (!g) return;
    // Neutral draw parameters: colour multipliers and exponent 1, no rotation.
    const EftDrawParams neutral;
    // Neutral parameters leave the program choice to the texture and blend mode alone.
    const int program = g->SetupSingleTexture(colour.a() == 255 ? 0 : 2, texture, neutral);
    g->SetupConstants(program, isScreen(), neutral);
}

void cPrimLine::draw() {
    ColourVertex* v = AllocColourVertices(2);
    if (!v) return;
    v[0] = MakeVertex(start, startColour);
    v[1] = MakeVertex(end, endColour);
    // The bitwise and of both colours has alpha 255 only when both ends do, so the line gets blend
    // mode 0 exactly when isOpaque says it is opaque.
    setState(Color(startColour.value & endColour.value), nullptr);
    static constexpr std::uint16_t kIndices[] = {0, 1};
    Bramix::SetDrawIndices(kIndices);
    Bramix::DrawVertices(2, Bramix::kDrawLines);
}

void cPrimCircle::draw() {
    const ZQ4::MATRIX camera = CameraMatrix();
    const Vec3 x = Row(camera, 0), y = Row(camera, 1);
    setState(colour, nullptr);
    // Angle 0 puts the first point at the centre plus the camera's row-1 axis times the radius,
    // turning toward row 0, so the ring lies in the camera's row-0/row-1 plane.
    DrawOutline(segments, colour, [&](float a) { return centre + x * (std::sin(a) * radius) + y * (std::cos(a) * radius); });
}

void cPrimCircleWay::draw() {
    // A helper axis far from the direction: world y normally, world x when the normalised
    // direction's y exceeds 0.9 in size, so the cross product below does not shrink toward zero.
    const Vec3 h = std::fabs(Vec3Normalize(direction).y) > 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 r1 = Vec3Normalize(Vec3Cross(direction, h));
    // r0 and r1 are unit vectors at right angles to the direction and to each other, spanning the
    // circle's plane.
    const Vec3 r0 = Vec3Normalize(Vec3Cross(r1, direction));
    setState(colour, nullptr);
    DrawOutline(segments, colour, [&](float a) {
        // Only the r0 axis is stretched by widening + 1: widening 0 draws a circle, widening 1 an
        // ellipse twice as long along r0.
        return centre + r0 * (std::sin(a) * radius * (widening + 1.0f)) + r1 * (std::cos(a) * radius);
    });
}

void cPrimCapsule::draw() {
    setState(colour, nullptr);
    const Vec3 axis = end - start;
    const Vec3 a = Vec3Normalize(axis);
    // u is at right angles to the axis and to the camera's row-2 axis, so the capsule's width lies
    // across the view.
    const Vec3 u = Vec3Normalize(Vec3Cross(Row(CameraMatrix(), 2), axis));
    // Two half circles of 7 points (the end's bulging away from the start, the start's away from
    // the end), then the two sides.
    constexpr std::uint32_t kArc = 7, kCount = 2 * kArc + 4;
    ColourVertex* v = AllocColourVertices(kCount);
    if (!v) return;
    auto at = [&](const Vec3& origin, float degrees) {
        const float angle = degrees * kDegrees;
        return MakeVertex(origin + a * (std::cos(angle) * radius) + u * (std::sin(angle) * radius), colour);
    };
    for (std::uint32_t i = 0; i < kArc; ++i) {
        // Cosine runs along the axis and sine along u: the end's angles -90 to 90 sweep from end -
        // u through the far tip to end + u; the start's -90 to -270 sweep through the tip facing
        // away from the end.
        v[i] = at(end, -90.0f + 30.0f * static_cast<float>(i));
        v[kArc + i] = at(start, -90.0f - 30.0f * static_cast<float>(i));
    }
    // The sides run at plus and minus u times the radius, the same points the arcs reach at 90,
    // -90 and -270 degrees.
    v[2 * kArc] = MakeVertex(start + u * radius, colour);
    v[2 * kArc + 1] = MakeVertex(end + u * radius, colour);
    v[2 * kArc + 2] = MakeVertex(start - u * radius, colour);
    v[2 * kArc + 3] = MakeVertex(end - u * radius, colour);
    // Indices 0 to 13 chain each arc's seven points into six lines; 14-15 and 16-17 are the two
    // sides, 28 indices in all.
    static constexpr std::uint16_t kIndices[] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13,
                                                 14, 15, 16, 17};
    Bramix::SetDrawIndices(kIndices);
    Bramix::DrawVertices(static_cast<std::uint32_t>(std::size(kIndices)), Bramix::kDrawLines);
}

void cPrimPivot::draw() {
    ColourVertex* v = AllocColourVertices(6);
    if (!v) return;
    const Vec3 position = Row(transform, 3);
    const Color axes[3] = {Color(0xFFFF0000u), Color(0xFF00FF00u), Color(0xFF0000FFu)};
    for (int i = 0; i < 3; ++i) {
        v[2 * i] = MakeVertex(position, axes[i]);
        // Each axis row is normalised, so a scaled transform still draws lines exactly length
        // long.
        v[2 * i + 1] = MakeVertex(position + Vec3Normalize(Row(transform, i)) * length, axes[i]);
    }
    // Alpha 0 selects blend mode 2; the vertex colours keep the axes' full alpha.
    setState(Color(0x00000000u), nullptr);
    static constexpr std::uint16_t kIndices[] = {0, 1, 2, 3, 4, 5};
    Bramix::SetDrawIndices(kIndices);
    Bramix::DrawVertices(6, Bramix::kDrawLines);
}

void cPrim2Rect::draw() {
    ColourVertex* v = AllocColourVertices(4);
    if (!v) return;
    // Overlay units times s give screen units: a screen 1080 high with target 720 gives s 1.5, and
    // x 10, width 100 become left 15, right 165.
    const float s = static_cast<float>(kScreenHeight) / TargetHeight();
    const float left = x * s, top = y * s, right = x * s + width * s, bottom = y * s + height * s;
    // Top-left, top-right, bottom-left, bottom-right: the strip's triangles (0,1,2) and (1,2,3)
    // cover the rectangle.
    v[0] = MakeVertex({left, top, 0}, colour);
    v[1] = MakeVertex({right, top, 0}, colour);
    v[2] = MakeVertex({left, bottom, 0}, colour);
    v[3] = MakeVertex({right, bottom, 0}, colour);
    setState(colour, nullptr);
    static constexpr std::uint16_t kIndices[] = {0, 1, 2, 3};
    Bramix::SetDrawIndices(kIndices);
    Bramix::DrawVertices(4, Bramix::kDrawTriangleStrip);
}

// --- manager --------------------------------------------------------------------------------

sPrim::sPrim() {
    instance_ = this;
    SetCollisionDrawSink(&collisionSink_);
}

sPrim::~sPrim() {
    // The sink is removed first, so collision shapes stop arriving before the instance and the
    // primitives go.
    SetCollisionDrawSink(nullptr);
    instance_ = nullptr;
    clear();
}

void sPrim::add(std::unique_ptr<iPrim> prim, std::uint16_t sortGroup, std::uint32_t cameraMask) {
    std::lock_guard<std::mutex> lock(Mutex());
    // Nothing beyond what one draw list can hold is kept: no run may come to empty it.
    if (prims_.size() >= cDrawList::kCapacity) {
        if (sLogger* log = sLogger::Instance()) log->Error("sPrim::add: Overflow");
        return;
    }
    // The raw pointer is the draw object; it stays valid while prims_ owns the primitive, since
    // the vector's growth moves only the unique_ptrs.
    iPrim* p = prim.get();
    prims_.push_back(std::move(prim));
    p->prepare();
    // Screen primitives take screenPass whatever their alpha; the rest take opaquePass or
    // translucentPass by isOpaque.
    const std::uint8_t pass = p->isScreen() ? screenPass : p->isOpaque() ? opaquePass : translucentPass;
    const std::uint32_t mask = cameraMask != 0 ? cameraMask : CurrentCameraMask();
    // Taken after the manager's mutex, the same order RunDebugDrawList uses, so the two cannot
    // deadlock.
    std::lock_guard<std::mutex> list(DebugListMutex());
    if (submit) submit(pass, sortGroup, mask, &MemberDraw<&iPrim::draw>::Call, static_cast<void*>(p));
}

void sPrim::add2Rect(const cPrim2Rect& prim) {
    // Sort group 1 makes rectangles draw before the group-0 text laid over them.
    add(std::make_unique<cPrim2Rect>(prim), 1, 0);
}
void sPrim::addLine(const cPrimLine& prim) {
    add(std::make_unique<cPrimLine>(prim), 0, 0);
}
void sPrim::addCircle(const cPrimCircle& prim, std::uint32_t cameraMask) {
    add(std::make_unique<cPrimCircle>(prim), 0, cameraMask);
}
void sPrim::addCircleWay(const cPrimCircleWay& prim) {
    add(std::make_unique<cPrimCircleWay>(prim), 0, 0);
}
void sPrim::addCapsule(const cPrimCapsule& prim, std::uint32_t cameraMask) {
    add(std::make_unique<cPrimCapsule>(prim), 0, cameraMask);
}
void sPrim::addPivot(const cPrimPivot& prim) {
    add(std::make_unique<cPrimPivot>(prim), 0, 0);
}

void sPrim::clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    clearHeld();
}

std::size_t sPrim::count() {
    std::lock_guard<std::mutex> lock(Mutex());
    return prims_.size();
}

void sPrim::CollisionSink::addCapsule(const Vec3& start, const Vec3& end, float radius, Color colour,
                                      std::uint32_t mask) {
    // With no manager the collision shape is dropped.
    if (sPrim* prims = sPrim::Instance()) prims->addCapsule(cPrimCapsule(start, end, radius, colour), mask);
}

void sPrim::CollisionSink::addCircle(const Vec3& centre, float radius, Color colour, std::uint8_t segments,
                                     std::uint32_t mask) {
    if (sPrim* prims = sPrim::Instance()) prims->addCircle(cPrimCircle(centre, radius, colour, segments), mask);
}

}  // namespace Kv
