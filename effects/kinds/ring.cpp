// The ring effect; see ring.h.
#include "effects/kinds/ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "effects/core/effect_manager.h"
#include "effects/core/performance.h"
#include "effects/core/random.h"
#include "effects/core/task.h"
#include "effects/graphics/camera.h"
#include "effects/kinds/kind_draw.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

constexpr std::uint32_t kRingPlainFormat = 21;     // position float4, colour: 20 bytes
constexpr std::uint32_t kRingTexturedFormat = 29;  // + one coordinate pair: 28 bytes
// Index into the graphics format sets, used only for the layered vertex kind.
constexpr int kRingLayeredFormatSet = 4;           // + three pairs: 44 bytes

// Record offsets of the ring's own fields.
constexpr std::size_t kSegments = 224, kInnerRadius = 228, kOuterRadius = 240, kHeight = 252, kAxisOffset = 264,
                      kRotationStart = 276, kRotationEnd = 288, kScaleX = 304, kScaleZ = 316, kColours = 328,
                      kArc = 354, kAlphaWaves = 356, kMiddleLine = 360, kWaveAmplitude = 364, kWaves = 376,
                      kWaveSpeed = 380;

// One index table shared by every ring: BuildRingIndices fills it, FreeRingIndices releases it,
// and Render draws nothing while RingIndices gives null.
SharedIndexTable g_ringIndexTable;

// Register r is the four floats from c[4r]: r = 9 writes c[36] to c[39].
void SetRegister(float* c, int r, float x, float y, float z, float w) {
    float* p = c + 4 * r;
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = w;
}

// Copies the whole matrix array from register r on, so a 4 by 4 matrix at r = 4 fills c[16] to
// c[31], registers 4 to 7.
void SetRows(float* c, int r, const ZQ4::MATRIX& m) {
    std::memcpy(c + 4 * r, &m.m[0][0], sizeof m.m);
}

}  // namespace

// --- index table ------------------------------------------------------------------------------

void BuildRingIndices() {
    // Sized for the largest segment count, so every ring, whatever its segments_, draws from a
    // prefix of the same table.
    std::uint16_t indices[kRingMaxSegments * kRingIndicesPerSegment];
    for (int i = 0; i < kRingMaxSegments; ++i) {
        // Vertex a is the middle, a + 1 the outer and a + 2 the inner vertex of segment i.
        const int a = 3 * i;
        // Segment i joins its three vertices with the next segment's (a + 3 to a + 5) in two
        // quads: outer to middle, then middle to inner. For i = 1, a = 3 gives 4, 7, 6, 4, 6, 3,
        // 3, 6, 8, 3, 8, 5.
        const int quad[kRingIndicesPerSegment] = {a + 1, a + 4, a + 3, a + 1, a + 3, a,
                                                  a,     a + 3, a + 5, a,     a + 5, a + 2};
        for (int k = 0; k < kRingIndicesPerSegment; ++k)
            indices[i * kRingIndicesPerSegment + k] = static_cast<std::uint16_t>(quad[k]);
    }
    g_ringIndexTable.Build(indices, std::size(indices));
}

void FreeRingIndices() {
    g_ringIndexTable.Free();
}

const std::uint16_t* RingIndices() {
    return g_ringIndexTable.Data();
}

// The caller owns the returned task.
tEftBase* CreateRingTask(const EffectParams* record, cEftGroup* group) {
    return new tEftRing(record, group);
}

// --- life -------------------------------------------------------------------------------------

tEftRing::tEftRing(const EffectParams* record, cEftGroup* group) : tEftBase(record, group) {
    // Records are clamped at load; a record made otherwise still stays inside the index table.
    segments_ = std::min<int>(record->U8(kSegments), kRingMaxSegments);
    // All three colour easings hold one fixed value until Init starts them from the record.
    for (auto& c : colours) c.current = c.start = c.end = Color(0xFFFFFFFFu);
    // A wave exists when either float at kWaveAmplitude or kWaveAmplitude + 4 is at least kZero;
    // only then does the phase start at a random angle in degrees.
    const bool wave = std::fabs(record->F32(kWaveAmplitude)) >= kZero || std::fabs(record->F32(kWaveAmplitude + 4)) >= kZero;
    wavePhase = wave ? RandomFloat(0.0f, 360.0f) : 0.0f;
    // One vertex triple per segment boundary: 8 segments give 27 vertices and, at twelve indices
    // per segment, 96 indices.
    vertexCount = static_cast<std::uint16_t>(3 * (segments_ + 1));
    indexCount = static_cast<std::uint16_t>(kRingIndicesPerSegment * segments_);
}

void tEftRing::Init() {
    const EffectParams& r = *record_;
    // Every easing started below runs over the task's life in frames.
    const float duration = LifeFrames(*this);
    StartFloat(innerRadius, r, kInnerRadius, duration);
    StartFloat(outerRadius, r, kOuterRadius, duration);
    StartFloat(height, r, kHeight, duration);
    StartFloat(axisOffset, r, kAxisOffset, duration);
    StartFloat(scaleX, r, kScaleX, duration);
    StartFloat(scaleZ, r, kScaleZ, duration);
    StartFloat(waveAmplitude, r, kWaveAmplitude, duration);
    // Colour k takes its start at kColours + 8k and its end 4 bytes later; all three share the
    // easing bytes at 352 and 353.
    for (int k = 0; k < 3; ++k)
        StartStoredEasing(colours[k], Color(r.U32(kColours + 8 * k)), Color(r.U32(kColours + 8 * k + 4)), r.U8(352),
                          r.U8(353), duration);

    // Only the radii and the height follow the group's size scale; the axis offset and the X and Z
    // scales do not.
    const float size = group_ ? group_->SizeScale() : 1.0f;
    innerRadius.scale(size);
    outerRadius.scale(size);
    height.scale(size);

    const Vec3 start = RecordVec3(r, kRotationStart), end = RecordVec3(r, kRotationEnd);
    const bool randomYaw = (RingFlags() & kRingRandomYaw) != 0;
    // A negative hold turns rotation into a constant spin: the end vector becomes a speed that
    // Update multiplies by age, so an end yaw of 2 adds 180 degrees at an age of 90.
    if (hold < 0) {
        rotation.mode = kEasingStopped;
        rotation.current = start;
        rotationSpeed = end;
        // With random yaw the spin starts from a random yaw alone; the start vector's X and Z are
        // dropped.
        if (randomYaw) rotation.current = {0.0f, RandomFloat(0.0f, 360.0f), 0.0f};
    } else {
        rotationSpeed = {};
        Vec3 from = start, to = end;
        if (randomYaw) {
            // The sweep keeps its size from the random start.
            from.y = RandomFloat(0.0f, 360.0f);
            // For a start yaw of 10 and end yaw of 100, a random start of 250 sweeps to 340.
            to = from + (end - start);
        }
        StartStoredEasing(rotation, from, to, r.U8(300), r.U8(301), duration);
    }
    // Gives currentRotation a value before the first Update computes it.
    currentRotation = rotation.current;
}

void tEftRing::Update() {
    tEftBase::Update();
    // The easings, wave phase and geometry freeze while there is no group, the task is stopped or
    // the fade is waiting.
    if (!group_ || IsStopped() || fadeState == kFadeWaiting) return;
    const EffectParams& r = *record_;
    const float step = GetStep();
    for (cEasing<float>* e : {&innerRadius, &outerRadius, &height, &axisOffset}) e->update(step);
    rotation.update(step);
    scaleX.update(step);
    scaleZ.update(step);
    for (auto& c : colours) c.update(step);
    waveAmplitude.update(step);
    // The phase stays in degrees here; FillConstants converts it to radians.
    wavePhase += step * r.F32(kWaveSpeed);

    CalcWorldMatrix(world, group_->attachment, false);
    const float offset = axisOffset.current;
    // The axis offset moves the ring's position along the world matrix's row Y.
    if (std::fabs(offset) >= kZero)
        for (int k = 0; k < 3; ++k) world.m[3][k] += world.m[1][k] * offset;

    const float h = height.current;
    const bool centred = (RingFlags() & kRingCentredHeight) != 0;
    // With height 10, a centred ring spans -5 to 5, otherwise 0 to 10.
    const float low = centred ? -h / 2 : 0.0f, high = centred ? h / 2 : h;
    const float inner = innerRadius.current, outer = outerRadius.current, sx = scaleX.current, sz = scaleZ.current;
    const float t = r.F32(kMiddleLine);
    // t = 1.5 with inner 10 and outer 20 gives a middle radius of 25, while the middle height uses
    // t clamped to 1, the top.
    const float middle = (outer - inner) * t + inner;  // t not clamped here
    // Rows 0, 1 and 2 hold the inner, middle and outer edge as (X-scaled radius, height, Z-scaled
    // radius); WriteVertices copies them into every column's vertices.
    const float rowValues[3][3] = {{sx * inner, low, sz * inner},
                                   {sx * middle, low + (high - low) * std::clamp(t, 0.0f, 1.0f), sz * middle},
                                   {sx * outer, high, sz * outer}};
    std::memcpy(rows, rowValues, sizeof rows);

    // The arc is centred on the rotation's yaw.
    currentRotation = rotation.current;
    // An arc of 90 at yaw 0 starts the segments at -45, so they run from -45 to 45.
    currentRotation.y -= static_cast<float>(r.S16(kArc)) / 2;
    // In spin mode the half-arc offset above is taken before the spin is added.
    if (hold < 0) currentRotation = currentRotation + rotationSpeed * age;
    UpdateFade();
}

// --- drawing ----------------------------------------------------------------------------------

int tEftRing::DrawMode() const {
    // Modes come in pairs: 0 untextured, 2 one texture, 4 three layers, 6 a screen texture, 8
    // refraction; the odd mode of each pair is the billboard. A texture on layer 1 or 2 wins over
    // every other case.
    int mode;
    const std::uint32_t first = layers[0].TextureId();
    if (layers[1].TextureId() != 0 || layers[2].TextureId() != 0) {
        mode = 4;
    } else if (first == 0) {
        mode = 0;
    } else if (first == 1 || first == 2) {  // the screen textures "FB" and "RS"
        mode = 6;
    } else {
        mode = (RingFlags() & kRingRefraction) ? 8 : 2;
    }
    // Layer 0 with texture 1 and the billboard flag gives 7.
    return mode + ((RingFlags() & kRingBillboard) ? 1 : 0);
}

RingVertexKind tEftRing::VertexKindOf(int mode, std::uint32_t ringFlags) {
    // Screen-texture modes (6 and 7) and untextured ones use plain vertices without coordinates;
    // refraction has its own kind.
    switch (mode / 2) {
    case 1: return (ringFlags & kRingPlanarUV) ? RingVertexKind::Planar : RingVertexKind::Textured;
    case 2: return RingVertexKind::Layered;
    case 4: return RingVertexKind::Refraction;
    default: return RingVertexKind::Plain;
    }
}

Color tEftRing::VertexColour(Color c, int segment) const {
    const EffectParams& r = *record_;
    const std::uint8_t hue = group_ ? group_->HueShift() : 0;
    // The hue shift adds to HSV byte 2 and wraps at 256 through the byte cast.
    if (hue != 0) {
        Color hsv = c.toHSV();
        hsv.setByte(2, static_cast<std::uint8_t>(hsv.byte(2) + hue));
        c = hsv.fromHSV();
    }
    const int arc = r.S16(kArc);
    const int n = segments_;
    if (arc != 360 && (segment == 0 || segment == n)) {
        c.setByte(3, 0);  // open ends fade out
    } else if (arc == 360 && segment == n) {
        // The seam repeats segment 0.
    } else if (const int k = r.U8(kAlphaWaves); k != 0) {
        // With k = 2 and 8 segments, segment 2 sits at 90° and gets alpha 0, while segment 0 keeps
        // its alpha since cos 0 is 1, matching the seam.
        const float degrees = static_cast<float>(k) * 180.0f / static_cast<float>(n) * static_cast<float>(segment);
        c.setByte(3, ClampChannel(std::cos(degrees * kDegreesToRadians) * static_cast<float>(c.a())));
    }
    return c;
}

ZQ4::MATRIX tEftRing::LocalMatrix() const {
    const bool billboard = (RingFlags() & kRingBillboard) != 0;
    const sCamera* cameras = sCamera::Instance();
    const tCamera* camera = cameras ? cameras->Current() : nullptr;
    // The billboard takes the camera's matrix when a camera exists, and the world matrix
    // otherwise.
    ZQ4::MATRIX m = billboard && camera ? camera->CameraMatrix() : world;
    MatrixRotateLocalDegrees(m, currentRotation);
    // On odd updates the ring turns by half a segment around row Y, or row Z for billboards: 12
    // segments give 15°, so alternate frames shift their segments.
    if ((RingFlags() & kRingOddTurn) && (updateCount & 1u) && segments_ > 0) {
        const int row = billboard ? 2 : 1;
        MatrixRotateAxisKeepPosition(m, {m.m[row][0], m.m[row][1], m.m[row][2]}, 180.0f / static_cast<float>(segments_));
    }
    // Row 3 comes back from the world matrix, so neither the billboard nor the rotation moves the
    // ring's position.
    for (int k = 0; k < 4; ++k) m.m[3][k] = world.m[3][k];
    return m;
}

void tEftRing::FillConstants(float* c, int mode) const {
    const EffectParams& r = *record_;
    sCamera* cameras = sCamera::Instance();
    const tCamera* camera = cameras ? cameras->Current() : nullptr;
    // Registers 0 to 3 take the camera's matrix, identity without a camera system; registers 4 to
    // 7 the ring's local matrix.
    SetRows(c, 0, cameras ? cameras->GetMatrix(false) : ZQ4::MATRIX::Identity());
    SetRows(c, 4, LocalMatrix());
    // Register 8's x, y and z hold each layer's angle in radians.
    for (int k = 0; k < 3; ++k) c[32 + k] = static_cast<float>(layers[k].Angle()) * kDegreesToRadians;
    // Register 9: wave amplitude, wave count, phase in radians and layer 1's blend.
    SetRegister(c, 9, waveAmplitude.current, static_cast<float>(r.U8(kWaves)), wavePhase * kDegreesToRadians,
                layers[1].Blend());
    const EftDrawParams params = DrawParams();
    SetRegister(c, 10, params.red, params.green, params.blue, params.exponent);
    c[54] = r.F32(156);  // c13.z: the third layer's weight (flow strength)
    // Modes below 6 use no screen registers; modes 6 and 7 stop after register 12.
    if (mode < 6) return;
    SetRegister(c, 11, kKindScreenWidth, kKindScreenHeight, kKindScreenWidth, kKindScreenHeight);
    float u = 0, v = 0;
    // Register 12 starts with the screen coordinates of the ring's world position.
    PixelScreenUV(PixelOf({world.m[3][0], world.m[3][1], world.m[3][2]}), u, v);
    SetRegister(c, 12, u, v, layers[0].F32(36), layers[0].F32(40));
    if (mode < 8) return;
    c[52] = c[53] = layers[0].F32(44);
    // Register 14's x, y and z take the camera's viewing direction, or +Y without a camera.
    const Vec3 direction = camera ? Vec3DirectionTo(camera->eye, camera->target) : Vec3{0, 1, 0};
    c[56] = direction.x;
    c[57] = direction.y;
    c[58] = direction.z;
}

void tEftRing::WriteVertices(std::uint8_t* out, RingVertexKind kind, const Color faded[3], const float uStep[3]) const {
    const EffectParams& r = *record_;
    const int n = segments_;
    const float arc = static_cast<float>(r.S16(kArc)) * kDegreesToRadians;
    // Plain writes no coordinate pairs, layered three, and textured and refraction one; planar
    // writes its own single pair.
    const int pairs = kind == RingVertexKind::Plain ? 0 : kind == RingVertexKind::Layered ? 3 : 1;
    float u[3] = {layers[0].u, layers[1].u, layers[2].u};
    const bool sweep = (RingFlags() & kRingSweep) != 0 &&
                       (kind == RingVertexKind::Textured || kind == RingVertexKind::Layered);
    const float life = LifeFrames(*this);
    // A life of 0 counts as the end of life, avoiding a division by zero.
    const float f = life != 0.0f ? phaseTime / life : 1.0f;
    // Segment i: the middle, the outer and the inner vertex, with the middle, outer and inner row.
    constexpr int kRowOf[3] = {1, 2, 0};
    const float t = r.F32(kMiddleLine);
    const float inner = innerRadius.current, outer = outerRadius.current;
    const float planarRadius[3] = {(outer - inner) * t + inner, outer, inner};
    // n + 1 columns, so the last one closes the arc at theta = arc.
    for (int i = 0; i <= n; ++i) {
        const float theta = arc / static_cast<float>(n) * static_cast<float>(i);
        for (int v = 0; v < 3; ++v) {
            const float* row = rows[kRowOf[v]];
            // Each vertex carries its row's position values with the column's angle in radians as
            // the fourth float.
            PutFloats(out, {row[0], row[1], row[2], theta});
            PutColour(out, VertexColour(faded[kRowOf[v]], i));
            if (kind == RingVertexKind::Planar) {
                const cEftTexLayer& l = layers[0];
                const float radius = planarRadius[v];
                // Planar coordinates map the vertex's radius and angle onto layer 0 with its two
                // scale floats as percentages: radius 50 at scale 100 gives sin(theta) × 50 + u.
                PutFloats(out, {std::sin(theta) * radius * l.F32(12) * 0.01f + l.u,
                                std::cos(theta) * radius * l.F32(16) * 0.01f + l.v});
                continue;
            }
            for (int k = 0; k < pairs; ++k) {
                // V: the offset at the outer edge, half the V size further at the middle line and
                // the whole V size at the inner edge.
                const float vScale = layers[k].F32(16);
                const float vOffset = layers[k].v + (v == 0 ? vScale / 2 : v == 2 ? vScale : 0.0f);
                PutFloats(out, {u[k], vOffset});
            }
        }
        for (int k = 0; k < pairs; ++k) {
            // Layers other than 0, or any layer without the sweep, advance U by uStep each column.
            if (k != 0 || !sweep) {
                u[k] += uStep[k];
            } else if (f <= 0.5f) {
                u[0] += uStep[0];
                if (1.0f - u[0] < 0.0f) u[0] = 1.0f;
            } else if (i == n - 1) {
                u[0] = 1.0f;
            } else if (static_cast<float>(i) / static_cast<float>(n + 1) >= (f - 0.5f) * 2.0f) {
                u[0] += uStep[0];
            }
        }
    }
}

void tEftRing::Render() {
    const auto timer = TimeDraw(*this);
    sEffect* manager = sEffect::Instance();
    const sGraphics* graphics = sGraphics::Instance();
    const std::uint16_t* indices = RingIndices();
    // This guard also keeps the divisions by n in uStep and WriteVertices away from zero.
    if (!manager || !graphics || !indices || segments_ == 0) return;  // 0 segments: no primitives
    const EffectParams& r = *record_;
    const int mode = DrawMode();
    const std::uint32_t ringFlags = RingFlags();

    Color faded[3];
    for (int k = 0; k < 3; ++k) {
        faded[k] = colours[k].current;
        // The fade factor scales each colour's alpha once here, before VertexColour applies hue
        // and alpha waves.
        faded[k].setByte(3, ClampChannel(static_cast<float>(faded[k].a()) * fadeFactor));
    }
    const float n = static_cast<float>(segments_);
    float uStep[3];
    // U advances 8 times the layer's scale across the ring: 16 segments at scale 1 give 0.5 per
    // column.
    for (int k = 0; k < 3; ++k) uStep[k] = 8.0f / n * layers[k].F32(12);
    if (ringFlags & kRingSweep) {
        const float life = LifeFrames(*this);
        const float f = life != 0.0f ? phaseTime / life : 1.0f;
        // w is the number of columns the sweep covers: it grows from 0 to n over the first half of
        // life and shrinks back to 0 over the second; at f = 0.25 with 10 segments, w = 5.
        const float w = f <= 0.5f ? n * 2.0f * f : n * (1.0f - (f - 0.5f) * 2.0f);
        // At w near 0, the start and end of life, layer 0's U stays still.
        uStep[0] = std::fabs(w) < kZero ? 0.0f : 1.0f / w;
    }

    Bramix::ApplyShader(manager->Program(mode), r.U8(176));
    Bramix::CConstantBuffer* block = manager->ConstantBlock(mode);
    // Without a constant block the ring is not drawn.
    if (!block) return;
    FillConstants(block->Registers(), mode);
    manager->UploadConstants(mode);
    // Texture slots follow the mode pair: one-texture and screen-texture modes bind slot 1,
    // layered modes slots 3 to 5, refraction textures[3] at slot 2 and textures[0] at slot 3;
    // untextured modes bind none.
    switch (mode / 2) {
    case 1:
    case 3:
        Bramix::BindFileTexture(textures[0], 1);
        break;
    case 2:
        Bramix::BindFileTexture(textures[0], 3);
        // Missing layer textures fall back on the graphics system's default textures, so all three
        // slots stay bound.
        Bramix::BindFileTexture(textures[1] ? textures[1] : graphics->DefaultTexture(0).get(), 4);
        Bramix::BindFileTexture(textures[2] ? textures[2] : graphics->DefaultTexture(1).get(), 5);
        break;
    case 4:
        Bramix::BindFileTexture(textures[3], 2);
        Bramix::BindFileTexture(textures[0], 3);
        break;
    default:
        break;
    }

    const RingVertexKind kind = VertexKindOf(mode, ringFlags);
    std::uint8_t* vertices = nullptr;
    // Layered vertices come from format set kRingLayeredFormatSet; other kinds come from the
    // global layouts, with the textured format also serving planar and refraction.
    if (kind == RingVertexKind::Layered) {
        vertices = Bramix::AllocVertices(*graphics->FormatSet(kRingLayeredFormatSet), 0, vertexCount);
    } else if (const auto& global = Bramix::GlobalLayouts()) {
        vertices = Bramix::AllocVertices(
            *global, kind == RingVertexKind::Plain ? kRingPlainFormat : kRingTexturedFormat, vertexCount);
    }
    if (!vertices) return;
    WriteVertices(vertices, kind, faded, uStep);
    Bramix::SetDrawIndices(indices);
    // Draws the indexCount indices set in the constructor as a triangle list.
    Bramix::DrawVertices(indexCount, Bramix::kDrawTriangles);
}

}  // namespace Kv
