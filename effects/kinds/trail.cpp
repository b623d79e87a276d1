// The point trail and the line trail; see trail.h.
#include "effects/kinds/trail.h"

#include <algorithm>
#include <cmath>

#include "effects/core/effect_manager.h"
#include "effects/kinds/draw_rules.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// The head cap is a fan of a centre vertex and 16 rim vertices. Its 15 triangles take 45 indices.
constexpr std::uint32_t kCapVertices = 17, kCapIndices = 45;

// The trail's offset from the attachment, read from three record floats in x, y, z order.
Vec3 RecordOffset(const EffectParams& r) {
    return {r.F32(196), r.F32(200), r.F32(204)};
}
// Any vector no longer than kZero gives the fallback, so two coincident points yield {0, 1, 0}
// rather than a normalised zero vector.
Vec3 DirectionOr(const Vec3& d, const Vec3& fallback) {
    return Vec3Length(d) <= kZero ? fallback : Vec3Normalize(d);
}
// An empty list gives a null buffer, which IndicesOf turns into a null pointer so Draw returns
// early. The byte size is two per 16-bit index.
std::shared_ptr<Bramix::CImmutableBuffer> MakeIndexBuffer(const std::vector<std::uint16_t>& indices) {
    if (indices.empty()) return nullptr;
    return Bramix::CreateImmutableBuffer(Bramix::kIndexData, indices.data(),
                                         static_cast<std::uint32_t>(indices.size() * 2));
}
const std::uint16_t* IndicesOf(const std::shared_ptr<Bramix::CImmutableBuffer>& buffer) {
    return buffer ? reinterpret_cast<const std::uint16_t*>(buffer->Data()) : nullptr;
}
// The texture coordinate of a layer at a U and a V offset from its current offsets.
struct LayerUV {
    float u = 0, v = 0;
};
// Vertex layout of a path: the layouts, format and stride.
struct PathFormat {
    const Bramix::CInputLayoutData* layouts = nullptr;
    std::uint32_t format = 0, stride = 0;
};
// The screen copy and multi-texture paths take their layouts from singletons; when these are
// absent the layouts stay null and Draw returns without drawing. Those two paths leave format at
// 0.
PathFormat FormatOfPath(TrailPath path) {
    PathFormat f;
    switch (path) {
        case TrailPath::kScreenCopy:
            if (const sEffect* manager = sEffect::Instance()) f.layouts = manager->ScreenCopyLayout().get();
            f.stride = kScreenCopyStride;
            break;
        case TrailPath::kMulti:
            if (const sGraphics* graphics = sGraphics::Instance())
                f.layouts = graphics->FormatSet(kMultiTextureFormatSet).get();
            f.stride = kMultiTextureStride;
            break;
        case TrailPath::kUntextured:
            f.layouts = Bramix::GlobalLayouts().get();
            f.format = kColourFormat;
            f.stride = kColourStride;
            break;
        default:
            f.layouts = Bramix::GlobalLayouts().get();
            f.format = kColourUVFormat;
            f.stride = kColourUVStride;
            break;
    }
    return f;
}
// The path by the layers (the screen copy needs its flag and a file texture on layer 1), with the
// screen-copy constants or the material set up for it.
TrailPath BeginTrailDraw(tEftBase& task, bool screenCopyFlag) {
    const cEftTexLayer* layers = task.layers;
    const std::uint32_t id = layers[0].TextureId();
    // The screen copy needs both the flag and a layer-0 texture id of at least 3. With id 2 and
    // the flag set, the code falls through to the checks below.
    if (screenCopyFlag && id >= 3) {
        task.SetupScreenConstants(layers[0].Angle(), layers[0].Weight(), layers[0].Weight());
        return TrailPath::kScreenCopy;
    }
    task.SetupMaterial(0);
    // A missing layer texture draws with the textures found.
    if (task.HasLayerTextures()) return TrailPath::kMulti;
    if (id == 0) return TrailPath::kUntextured;
    // Reached only when not all layer textures are present: id 1 or 2 picks the screen path, 3 or
    // more the textured path.
    return id <= 2 ? TrailPath::kScreen : TrailPath::kTextured;
}
// What a trail vertex carries beyond position and colour, by path: the screen UV (the screen
// path's with the lens applied, the screen copy's own), each layer's UV, and for the screen copy
// the pixel positions of the previous and the own point.
struct TrailVertexUV {
    ScreenUV screen;
    float u[3] = {}, v[3] = {};
    Vec3 from, to;
};
// Position and colour fill the first 16 bytes. The screen copy then writes screen UV, layer-0 UV
// and two pixel positions at 16, 24, 32 and 40, so its stride must cover 48 bytes. The multi path
// writes three UV pairs from offset 16.
void StoreTrailVertex(std::uint8_t* at, TrailPath path, const Vec3& position, Color colour, const TrailVertexUV& uv) {
    StorePosition(at, position);
    StoreColour(at, colour);
    switch (path) {
        case TrailPath::kScreenCopy: {
            StoreFloats(at + 16, uv.screen.u, uv.screen.v);
            StoreFloats(at + 24, uv.u[0], uv.v[0]);
            const Vec3 a = ScreenPixel(uv.from), b = ScreenPixel(uv.to);
            StoreFloats(at + 32, a.x, a.y);
            StoreFloats(at + 40, b.x, b.y);
            break;
        }
        case TrailPath::kMulti:
            for (int l = 0; l < 3; ++l) StoreFloats(at + 16 + 8 * l, uv.u[l], uv.v[l]);
            break;
        case TrailPath::kScreen: StoreFloats(at + 16, uv.screen.u, uv.screen.v); break;
        case TrailPath::kTextured: StoreFloats(at + 16, uv.u[0], uv.v[0]); break;
        case TrailPath::kUntextured: break;
    }
}

}  // namespace

// --- history ----------------------------------------------------------------------------------

void TrailHistory::Allocate(std::uint32_t pointCount) {
    // All three heads reset to the zero vector, so the first Sample blends toward the origin until
    // Collapse runs on the first update.
    count = pointCount;
    points = std::make_unique<Vec3[]>(pointCount);
    head = previousHead = headBefore = {};
}

// Points 0 and 1 are left for Sample to refresh. With spread, points from index 2 first move away
// from their predecessor by spread times step; then each sample pass averages every point with its
// predecessor. Without spread, each pass shifts the history back one slot. The loops run downward
// so each point reads its predecessor's value from before the pass. With samples 3 and no spread,
// one call moves the history three slots.
void TrailHistory::Age(std::uint8_t samples, float spread, float step, const Vec3& g, bool addGravity) {
    const Vec3 gravity = addGravity ? g : Vec3{};
    if (std::fabs(spread) >= kZero) {
        for (std::uint32_t i = 2; i < count; ++i)
            points[i] = points[i] + DirectionOr(points[i] - points[i - 1], {0, 1, 0}) * (spread * step);
        for (std::uint8_t s = 0; s < samples; ++s)
            for (std::uint32_t k = count - 1; k >= 2; --k)
                points[k] = (points[k] + points[k - 1]) * 0.5f + gravity;
    } else {
        for (std::uint8_t s = 0; s < samples; ++s)
            for (std::uint32_t k = count - 1; k >= 2; --k) points[k] = points[k - 1] + gravity;
    }
}

// The three most recent heads, newest first, are the control points Sample blends between.
void TrailHistory::Push(const Vec3& next) {
    headBefore = previousHead;
    previousHead = head;
    head = next;
}

// Point 0 is always the head. With one sample, point 1 is the previous head. Otherwise points 1 to
// samples follow a quadratic blend whose weights sum to 1. At t = 0 it is the midpoint of head and
// previous head. With samples 2, t = 0.5 gives 0.125 head, 0.75 previous and 0.125 head-before.
// Gravity is added to points 2 and on.
void TrailHistory::Sample(std::uint8_t samples, const Vec3& g, bool addGravity) {
    points[0] = head;
    if (count < 2) return;
    if (samples == 1) {
        points[1] = previousHead;
        return;
    }
    for (std::uint32_t s = 0; s < samples && 1 + s < count; ++s) {
        const float t = static_cast<float>(s) / samples;
        points[1 + s] = head * (0.5f * (1 - t) * (1 - t)) + previousHead * ((1 - t) * t + 0.5f) +
                        headBefore * (0.5f * t * t);
    }
    if (addGravity)
        for (std::uint32_t k = 2; k <= samples && k < count; ++k) points[k] = points[k] + g;
}

// Every point and both older heads equal the head afterwards, so the trail restarts with zero
// length instead of stretching from the old position.
void TrailHistory::Collapse() {
    for (std::uint32_t i = 0; i < count; ++i) points[i] = head;
    previousHead = headBefore = head;
}

// A non-following attachment adds the offset unrotated. A following one transforms it by the world
// matrix, so it turns and scales with the attachment.
Vec3 TrailFollowedPoint(const cAttachment& attachment, const Vec3& offset) {
    if (!attachment.Follows()) return attachment.GetPosition() + offset;
    return Vec3TransformCoord(offset, attachment.GetWorldMatrix());
}

// A manager camera override clears the group's mask before the camera lookup. Without a camera the
// reset distance is 500.
float TrailResetDistance(const cEftGroup* group) {
    std::uint32_t mask = group ? group->CameraMask() : 0;
    if (const sEffect* manager = sEffect::Instance(); manager && manager->cameraOverride) mask = 0;
    const tCamera* camera = MaskedCamera(mask);
    return camera ? camera->trailResetDistance : 500.0f;
}

// The product is taken in 64 bits so it cannot wrap. For example, samples 4 and 3 updates give 13
// formed points, capped at the stored count.
std::uint32_t TrailFormedCount(std::uint8_t samples, std::uint32_t updateCount, std::uint32_t count) {
    const std::uint64_t formed = std::uint64_t{samples} * updateCount + 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(formed, count));
}

// The position along the formed part of the trail. With formed 5, point j maps to j / 4. With
// formed at most 2 the divisor is 1. Points beyond the formed part give ratios above 1.
float TrailRatio(std::uint32_t j, std::uint32_t formed) {
    const float d = formed <= 2 ? 1.0f : static_cast<float>(formed - 1);
    return static_cast<float>(j) / d;
}

// --- point trail ------------------------------------------------------------------------------

tEftZanbbd::tEftZanbbd(const EffectParams* record, cEftGroup* group)
    : tEftBase(record, group), history(record->U8(zanbbd::kHistory)), samples(record->U8(zanbbd::kSamples)) {}

tEftZanbbd::~tEftZanbbd() = default;

// Each point has three vertices (centre and two edges) and each segment four triangles. History 10
// and samples 4 give 41 points, 123 vertices and 480 indices, or 140 and 525 with the cap. Zero
// counts, or counts past 16-bit indices, leave the trail unallocated, so Update only fades and
// Render draws nothing.
void tEftZanbbd::Init() {
    const std::uint32_t points = std::uint32_t{history} * samples + 1;
    const bool cap = (Flags() & zanbbd::kHeadCap) != 0;
    const std::uint32_t vertices = 3 * points + (cap ? kCapVertices : 0);
    const std::uint32_t indices = 12 * (points - 1) + (cap ? kCapIndices : 0);
    if (history == 0 || samples == 0 || vertices > 65535 || indices > 65535) return;
    trail.Allocate(points);
    vertexBudget = vertices;
    indexCount = indices;
    std::vector<std::uint16_t> list;
    list.reserve(indices);
    const auto put = [&](std::uint32_t i) { list.push_back(static_cast<std::uint16_t>(i)); };
    // Vertex a is the centre, a + 1 the plus edge and a + 2 the minus edge. The first two
    // triangles fill the plus side between points k and k + 1; the last two fill the minus side.
    for (std::uint32_t k = 0; k + 1 < points; ++k) {
        const std::uint32_t a = 3 * k;
        put(a), put(a + 3), put(a + 1);
        put(a + 3), put(a + 4), put(a + 1);
        put(a + 2), put(a + 5), put(a);
        put(a + 5), put(a + 3), put(a);
    }
    // The cap vertices follow the 3 × points trail vertices. Triangle i joins the centre c to rim
    // vertices c + 1 + i and c + 2 + i.
    if (cap) {
        const std::uint32_t c = 3 * points;
        for (std::uint32_t i = 0; i < 15; ++i) put(c), put(c + 1 + i), put(c + 2 + i);
    }
    indexBuffer = MakeIndexBuffer(list);
}

// The base update runs first. Without an allocated trail, only the fade advances.
void tEftZanbbd::Update() {
    tEftBase::Update();
    if (IsStopped() || fadeState == kFadeWaiting || !group_) return;
    if (!trail.points) {
        UpdateFade();
        return;
    }
    const EffectParams& r = *record_;
    const std::uint32_t flags = Flags();
    const bool addGravity = std::fabs(r.F32(172)) >= kZero;
    // Gravity is split by samples because aging and sampling apply it once per sample.
    const Vec3 g = CalcGravity(age) * (1.0f / samples);
    const float step = GetStep();
    const bool fading = fadeState == kFadeOutPhase;
    const Vec3 oldHead = trail.head;

    // Aging runs once per whole frame this step crosses. Age 3.2 with step 0.5 gives 3 − 2 = 1
    // pass; age 3.7 gives 0. It is skipped while fading with a frozen history.
    if (!(fading && (flags & zanbbd::kFrozenHistory))) {
        const std::int32_t frames = Truncate(age) - Truncate(age - step);
        for (std::int32_t n = 0; n < frames; ++n) trail.Age(samples, r.F32(zanbbd::kSpread), step, g, addGravity);
    }
    // While fading, the head can coast on its last velocity, stay put, or keep following the
    // attachment. A frozen history also stops the head.
    if (fading && (flags & zanbbd::kHeadCoasts)) trail.Push(trail.head + headVelocity);
    else if (!(fading && (flags & (zanbbd::kHeadStays | zanbbd::kFrozenHistory))))
        trail.Push(TrailFollowedPoint(group_->attachment, RecordOffset(r)));

    const Vec3 oldPoint0 = trail.points[0];
    trail.Sample(samples, g, addGravity);
    // The head's motion this update, kept for the coasting fade.
    headVelocity = trail.points[0] - oldPoint0;
    // Collapsing on the first update, or after the head jumps at least the camera's reset
    // distance, keeps a teleport from drawing one long streak.
    if (updateCount <= 1 || Vec3Length(trail.points[0] - oldHead) >= TrailResetDistance(group_)) trail.Collapse();
    UpdateFade();
}

// The same test BeginTrailDraw uses to choose the screen-copy path.
bool tEftZanbbd::UsesScreenCopy() const {
    return (Flags() & zanbbd::kScreenCopy) && layers[0].TextureId() >= 3;
}

tEftZanbbd::PointVertices tEftZanbbd::WriteZanbbdPoint(std::uint32_t j, std::uint32_t formed) const {
    using namespace zanbbd;
    const EffectParams& r = *record_;
    const std::uint32_t flags = Flags();
    const Vec3* p = trail.points.get();
    const float t = TrailRatio(j, formed);
    const float head = r.F32(kHeadWidth), tail = r.F32(kTailWidth);
    PointVertices out;
    float w = head;
    if (j == 0) {
        if (flags & kSpindle) w = 0;
    } else {
        w = head + (tail - head) * t;
        if (flags & kSpindle) {
            const std::uint32_t h = formed / 2;
            if (h == 0) w = 0;
            else if (j < h) w *= static_cast<float>(j) / h;
            else w *= 1.0f - (static_cast<float>(j) - static_cast<float>((formed + 1) / 2)) / h;
        }
    }
    out.width = w;
    Vec3 side;
    // The side vector is perpendicular to the segment and the view direction, scaled by the width.
    // It stays zero when the width is zero or no segment has length, so all three vertices
    // coincide.
    if (trail.count >= 2 && w != 0) {
        // The first segment at or after the point's own that has a length; no further than the
        // last stored point.
        const std::uint32_t last = formed >= 2 ? formed - 2 : 0;
        std::uint32_t n = std::min(j == 0 ? 0 : j - 1, last);
        Vec3 d = p[n] - p[n + 1];
        while (Vec3Length(d) <= kZero && n + 1 < formed && n + 2 < trail.count) {
            ++n;
            d = p[n] - p[n + 1];
        }
        if (Vec3Length(d) > kZero) side = Vec3Normalize(Vec3Cross(d, ViewDirection())) * w;
    }
    // The clear-head flag makes the head point fully transparent through a zero fade.
    const float fade = (j == 0 && (flags & kClearHead)) ? 0.0f : fadeFactor;
    // Centre and edge colours each blend from head to tail by the ratio before tinting by the
    // group and fade.
    const Color centre = TintColour(Color(r.U32(kCentreHead)).lerp(t, Color(r.U32(kCentreTail))), group_, fade);
    const Color edge = TintColour(Color(r.U32(kEdgeHead)).lerp(t, Color(r.U32(kEdgeTail))), group_, fade);
    out.position[0] = p[j];
    out.position[1] = p[j] + side;
    out.position[2] = p[j] - side;
    out.colour[0] = centre;
    out.colour[1] = out.colour[2] = edge;
    return out;
}

void tEftZanbbd::Render() {
    // The timing object measures this whole call, including the early return.
    const cRenderTiming timing(*this);
    if (!trail.points) return;
    Draw(BeginTrailDraw(*this, (Flags() & zanbbd::kScreenCopy) != 0));
}

void tEftZanbbd::Draw(TrailPath path) {
    using namespace zanbbd;
    const PathFormat f = FormatOfPath(path);
    const std::uint16_t* indices = IndicesOf(indexBuffer);
    if (!f.layouts || !indices) return;
    const std::uint32_t n = trail.count;
    // Only the untextured and screen paths write the head cap; the others draw without it.
    const bool cap = (Flags() & kHeadCap) && (path == TrailPath::kUntextured || path == TrailPath::kScreen);
    // Space for three vertices per point, plus the cap only on the paths that write one.
    std::uint8_t* base = Bramix::AllocVertices(*f.layouts, f.format, 3 * n + (cap ? kCapVertices : 0));
    if (!base) return;
    const std::uint32_t formed = TrailFormedCount(samples, updateCount, n);
    const Vec3* p = trail.points.get();
    // Layer 0's floats at offsets 36 and 40 go to LensUV as its two parameters.
    const float kU = layers[0].F32(36), kV = layers[0].F32(40);
    const bool onScreen = path == TrailPath::kScreen || path == TrailPath::kScreenCopy;
    TrailVertexUV uv;
    for (int l = 0; l < 3; ++l) uv.u[l] = layers[l].u;
    for (std::uint32_t j = 0; j < n; ++j) {
        const PointVertices pv = WriteZanbbdPoint(j, formed);
        // U advances by each layer's rate times the segment length times 0.01. A rate of 1 over a
        // 50-unit segment adds 0.5.
        if (j > 0)
            for (int l = 0; l < 3; ++l) uv.u[l] += layers[l].F32(12) * Vec3Length(p[j - 1] - p[j]) * 0.01f;
        // The segment ending at point j; the head uses its segment to point 1.
        uv.from = j == 0 ? p[0] : p[j - 1];
        uv.to = j == 0 ? p[1] : p[j];
        const ScreenUV centreUV = onScreen ? ScreenUVOf(pv.position[0]) : ScreenUV{};
        for (int e = 0; e < 3; ++e) {
            // V: the centre and the minus edge at the offset, the plus edge moved by the width.
            for (int l = 0; l < 3; ++l)
                uv.v[l] = e == 1 ? layers[l].v - layers[l].F32(16) * (pv.width / 2) * 0.01f : layers[l].v;
            if (onScreen) {
                const ScreenUV own = e == 0 ? centreUV : ScreenUVOf(pv.position[e]);
                // The screen path bends each vertex's screen UV about the point's centre. The
                // screen copy keeps its own UV.
                uv.screen = path == TrailPath::kScreen ? LensUV(centreUV, own, kU, kV) : own;
            }
            // Vertex 3j + e matches the centre, plus and minus order Init's indices expect.
            StoreTrailVertex(base + (3 * j + e) * f.stride, path, pv.position[e], pv.colour[e], uv);
        }
    }
    if (cap) {
        const EffectParams& r = *record_;
        // The cap lies in the plane facing the viewer: x points down the trail and y across it,
        // with the head width as radius.
        const Vec3 x = n >= 2 ? DirectionOr(p[1] - p[0], {0, 1, 0}) : Vec3{0, 1, 0};
        const Vec3 y = Vec3Normalize(Vec3Cross(x, ViewDirection()));
        const float radius = r.F32(kHeadWidth);
        std::uint8_t* at = base + 3 * n * f.stride;
        const ScreenUV centreUV = ScreenUVOf(p[0]);
        for (std::uint32_t k = 0; k < kCapVertices; ++k, at += f.stride) {
            Vec3 position = p[0];
            Color colour = TintColour(Color(r.U32(kCentreHead)), group_, fadeFactor);
            if (k > 0) {
                // k = 1 gives −90°, which is −y; k = 16 gives −270°, which is +y; in between it
                // passes −180°, which is −x. So the rim is a half circle bulging ahead of the
                // head.
                const float theta = (-90.0f - 12.0f * static_cast<float>(k - 1)) * kDegreesToRadians;
                position = p[0] + x * (radius * std::cos(theta)) + y * (radius * std::sin(theta));
                colour = TintColour(Color(r.U32(kEdgeHead)), group_, fadeFactor);
            }
            StorePosition(at, position);
            StoreColour(at, colour);
            // Only the screen path writes cap UVs; the untextured cap has only position and
            // colour.
            if (path == TrailPath::kScreen) {
                const ScreenUV s = k == 0 ? centreUV : LensUV(centreUV, ScreenUVOf(position), kU, kV);
                StoreFloats(at + 16, s.u, s.v);
            }
        }
    }
    // Twelve indices per segment, plus the cap's 45 when drawn.
    DrawIndexed(indices, 12 * (n - 1) + (cap ? kCapIndices : 0), Bramix::kDrawTriangles);
}

// Returns a new heap task; the caller takes ownership.
tEftBase* CreateZanbbdTask(const EffectParams* record, cEftGroup* group) {
    return new tEftZanbbd(record, group);
}

// --- line trail -------------------------------------------------------------------------------

tEftZanplu::tEftZanplu(const EffectParams* record, cEftGroup* group)
    : tEftBase(record, group), history(record->U8(zanplu::kHistory)), samples(record->U8(zanplu::kSamples)) {}

tEftZanplu::~tEftZanplu() = default;

// Each added line becomes another column of the sheet, and the counts and whole index buffer are
// rebuilt for all lines. History 5 and samples 2 give 11 points; a third line then needs 33
// vertices and 6 × 10 × 2 = 120 indices. Past 16-bit limits it returns false without adding the
// line.
bool AddTrailLine(tEftZanplu& task, const cAttachment& attachment, Color head, Color tail) {
    const std::uint32_t points = std::uint32_t{task.history} * task.samples + 1;
    const std::uint32_t lines = static_cast<std::uint32_t>(task.lines.size()) + 1;
    const std::uint32_t vertices = points * lines;
    const std::uint32_t indices = 6 * (points - 1) * (lines - 1);
    if (task.history == 0 || task.samples == 0 || vertices > 65535 || indices > 65535) return false;
    auto line = std::make_unique<cTrailLine>();
    line->attachment = attachment;
    line->trail.Allocate(points);
    line->colours[0] = head;
    line->colours[1] = tail;
    task.lines.push_back(std::move(line));
    task.pointCount = points;
    task.vertexBudget = vertices;
    task.indexCount = indices;
    // Point-major: vertex j x lines + k is line k at point j.
    std::vector<std::uint16_t> list;
    list.reserve(indices);
    for (std::uint32_t j = 0; j + 1 < points; ++j)
        for (std::uint32_t k = 0; k + 1 < lines; ++k) {
            // The quad between lines k and k + 1 across points j and j + 1, as two triangles.
            const std::uint32_t a = j * lines + k, b = a + lines;
            for (std::uint32_t i : {a, a + 1, b, b, a + 1, b + 1}) list.push_back(static_cast<std::uint16_t>(i));
        }
    task.indexBuffer = MakeIndexBuffer(list);
    return true;
}

void tEftZanplu::Update() {
    tEftBase::Update();
    if (lines.size() < 2) return;
    if (IsStopped() || fadeState == kFadeWaiting || !group_) return;
    const std::uint32_t flags = Flags();
    const bool fading = fadeState == kFadeOutPhase;
    if (!(fading && (flags & zanplu::kFrozen))) {
        const EffectParams& r = *record_;
        const bool addGravity = std::fabs(r.F32(172)) >= kZero;
        const Vec3 g = CalcGravity(age) * (1.0f / samples);
        const float step = GetStep();
        const float drift = r.F32(zanplu::kDrift);
        const std::int32_t frames = Truncate(age) - Truncate(age - step);
        const float resetDistance = TrailResetDistance(group_);
        for (auto& line : lines) {
            TrailHistory& h = line->trail;
            const Vec3 oldHead = h.head;
            for (std::int32_t n = 0; n < frames; ++n) {
                h.Age(samples, r.F32(zanplu::kSpread), step, g, addGravity);
                if (std::fabs(drift) < kZero) continue;
                const Vec3* first = lines[0]->trail.points.get();
                const Vec3* second = lines[1]->trail.points.get();
                for (std::uint32_t i = 1; i < pointCount; ++i)
                    h.points[i] = h.points[i] + DirectionOr(first[i] - second[i], {0, 1, 0}) * (drift * step);
            }
            // While fading with heads-stay set, the heads neither follow nor resample, and the
            // aged history keeps flowing.
            if (!(fading && (flags & zanplu::kHeadsStay))) {
                h.Push(TrailFollowedPoint(line->attachment, RecordOffset(r)));
                h.Sample(samples, g, addGravity);
            }
            // Each line collapses on its own, on the first update or after a jump of at least the
            // reset distance.
            if (updateCount <= 1 || Vec3Length(h.head - oldHead) >= resetDistance) h.Collapse();
        }
    }
    UpdateFade();
}

bool tEftZanplu::UsesScreenCopy() const {
    return (Flags() & zanplu::kScreenCopy) && layers[0].TextureId() >= 3;
}

float tEftZanplu::GetZanpluSpan(std::uint32_t j, std::uint32_t formed) const {
    const float ratio = record_->F32(zanplu::kWidthRatio);
    if (!(Flags() & zanplu::kSpindle)) return TrailRatio(j, formed) * (1.0f - ratio);
    const std::uint32_t half = formed / 2;
    float s = 0;
    if (j < half) s = static_cast<float>(j) / (static_cast<float>(formed) * 0.5f);
    else if (half > 0) s = 1.0f - (static_cast<float>(j) - static_cast<float>((formed + 1) / 2)) / half;
    return (1.0f - ratio) * s + 1.0f;
}

void tEftZanplu::Render() {
    // Fewer than two lines draw nothing, and the timing object is not created.
    if (lines.size() < 2) return;
    const cRenderTiming timing(*this);
    Draw(BeginTrailDraw(*this, (Flags() & zanplu::kScreenCopy) != 0));
}

void tEftZanplu::Draw(TrailPath path) {
    const PathFormat f = FormatOfPath(path);
    const std::uint16_t* indices = IndicesOf(indexBuffer);
    if (!f.layouts || !indices) return;
    // The vertex budget is points × lines, the whole point-major sheet.
    std::uint8_t* base = Bramix::AllocVertices(*f.layouts, f.format, vertexBudget);
    if (!base) return;
    const std::uint32_t formed = TrailFormedCount(samples, updateCount, pointCount);
    const std::uint32_t count = static_cast<std::uint32_t>(lines.size());
    const Vec3* first = lines[0]->trail.points.get();
    const float kU = layers[0].F32(36), kV = layers[0].F32(40);
    const bool onScreen = path == TrailPath::kScreen || path == TrailPath::kScreenCopy;
    TrailVertexUV uv;
    for (int l = 0; l < 3; ++l) uv.u[l] = layers[l].u;
    ScreenUV origin;
    std::uint8_t* at = base;
    // Vertices are written point-major, line k at point j, matching AddTrailLine's indices.
    for (std::uint32_t j = 0; j < pointCount; ++j) {
        if (j > 0)
            for (int l = 0; l < 3; ++l) uv.u[l] += layers[l].F32(12) * Vec3Length(first[j - 1] - first[j]) * 0.01f;
        uv.from = j == 0 ? first[0] : first[j - 1];
        uv.to = j == 0 ? first[1] : first[j];
        const float span = GetZanpluSpan(j, formed);
        const float t = TrailRatio(j, formed);
        const float fade = (j == 0 && (Flags() & zanplu::kClearHead)) ? 0.0f : fadeFactor;
        for (std::uint32_t k = 0; k < count; ++k, at += f.stride) {
            const Vec3* own = lines[k]->trail.points.get();
            const Vec3 position = own[j] + (first[j] - own[j]) * span;
            // V: line 0 at the offset, each further line by its distance from the line before.
            const Vec3* previous = k > 0 ? lines[k - 1]->trail.points.get() : nullptr;
            for (int l = 0; l < 3; ++l)
                uv.v[l] = layers[l].v +
                          (previous ? layers[l].F32(16) * Vec3Length(own[j] - previous[j]) * 0.01f : 0.0f);
            if (onScreen) {
                // The screen path's lens is taken about the first vertex written.
                const ScreenUV ownUV = ScreenUVOf(position);
                if (j == 0 && k == 0) origin = ownUV;
                // At point 0 the screen path keeps each vertex's own UV.
                uv.screen = path == TrailPath::kScreen && j > 0 ? LensUV(origin, ownUV, kU, kV) : ownUV;
            }
            // Each line blends its own head and tail colours by the trail ratio.
            const Color colour = TintColour(lines[k]->colours[0].lerp(t, lines[k]->colours[1]), group_, fade);
            StoreTrailVertex(at, path, position, colour, uv);
        }
    }
    // The index count set by the last successful AddTrailLine.
    DrawIndexed(indices, indexCount, Bramix::kDrawTriangles);
}

// Returns a new heap task; the caller takes ownership.
tEftBase* CreateZanpluTask(const EffectParams* record, cEftGroup* group) {
    return new tEftZanplu(record, group);
}

}  // namespace Kv
