// Drawing of the PARTICLE kind: the shared index lists, the four paths (untextured, textured, cells,
// multi-layer), the vertex writers run as jobs, and the particle cell program.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "effects/core/effect_manager.h"
#include "effects/core/performance.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "effects/graphics/shaders.h"
#include "effects/kinds/kind_draw.h"
#include "effects/kinds/particle.h"
#include "effects/values/matrix.h"
#include "effects/values/vec3.h"

namespace Kv {

namespace {

// Vertex formats: untextured and textured from the global set, the cell layout, and the graphics
// manager's set 5 for the multi-layer program.
constexpr std::uint32_t kUntexturedFormat = 4, kTexturedFormat = 12;
constexpr std::uint32_t kUntexturedStride = 16, kTexturedStride = 24, kCellStride = 44, kMultiStride = 44;
constexpr int kMultiFormatSet = 5;
constexpr std::size_t kColourOffset = 12, kFirstUV = 16;
// Vertex i of a cell-animated particle takes the cell corner kCornerOfVertex[i] from GetCornerUV;
// for example, vertex 1 takes corner 2 and vertex 3 takes corner 1.
constexpr std::uint8_t kCornerOfVertex[4] = {0, 2, 3, 1};

// One index buffer per primitive type, indexed by the type. BuildParticleIndexLists fills it and
// FreeParticleIndexLists empties it, and ParticleIndexList treats an empty entry as not built.
std::array<std::shared_ptr<Bramix::CImmutableBuffer>, 4> g_indexLists;

// Writing through memcpy lets vertex fields go to any byte offset in the raw vertex memory,
// whatever the field's alignment.
void Store(std::uint8_t* at, const void* value, std::size_t size) {
    std::memcpy(at, value, size);
}
void StoreUV(std::uint8_t* at, float u, float v) {
    const float uv[2] = {u, v};
    Store(at, uv, sizeof uv);
}
// The corners of a cell in the vertex order of the writers.
void StoreCellUV(const cEftTexAnim& anim, std::uint8_t cell, std::uint8_t count, std::uint8_t* uv,
                 std::uint32_t stride) {
    // One UV pair per vertex, each stride bytes after the previous one, so the UVs line up with
    // the positions that WriteParticleVertices writes at the same stride.
    for (std::uint8_t i = 0; i < count; ++i) {
        float u = 0, v = 0;
        anim.GetCornerUV(cell, kCornerOfVertex[i], u, v);
        StoreUV(uv + i * stride, u, v);
    }
}
// A type above 3 is counted as a quad so the table index stays in range; type 7, for example,
// gives 4 vertices.
std::uint8_t VertexCount(std::uint8_t type) {
    return static_cast<std::uint8_t>(
        particle::kVerticesPerParticle[std::min<std::uint8_t>(type, particle::kQuad)]);
}

// The vertex program places the position with the clip matrix that SetupCellMaterial uploads into
// the first 16 floats and scales the vertex colour by the constants after it. The fragment program
// mixes two samples of texture unit 1 by the fourth texture coordinate's x.
const Bramix::ShaderContainer kParticleCells = {
    "effect particle cells",
    R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0 * c[4];
    vT0 = vec4(aTexCoord0.xy, 0.0, 1.0);
    vT1 = vec4(aTexCoord1.xy, 0.0, 1.0);
    vT2 = vec4(aTexCoord2.xy, 0.0, 1.0);
    vT3 = vec4(aTexCoord3.x, 0.0, 0.0, 1.0);
}
)",
    R"(
void main() {
    oC0 = TexturedColor(mix(texture(s1, vT1.xy), texture(s1, vT2.xy), vT3.x), vD0);
}
)",
    Bramix::kVariantCount,
};

}  // namespace

const Bramix::ShaderContainer& ParticleCellProgramContainer() {
    return kParticleCells;
}

// --- index lists ------------------------------------------------------------------------------

void BuildParticleIndexLists() {
    // Each of the four lists serves kParticleIndexCapacity particles, and every draw of that type
    // uses the same list.
    for (std::uint8_t type = 0; type < 4; ++type) {
        std::vector<std::uint16_t> indices;
        // Quads need 6 indices per particle, so 5120 quads take 30720 indices.
        indices.reserve(kParticleIndexCapacity * particle::kIndicesPerParticle[type]);
        for (std::uint32_t k = 0; k < kParticleIndexCapacity; ++k) {
            // v is particle k's first vertex. For the last quad, k = 5119 gives v = 20476 and the
            // highest index is 20479, which fits in 16 bits.
            const std::uint32_t v = k * particle::kVerticesPerParticle[type];
            const auto at = [&](std::uint32_t i) { indices.push_back(static_cast<std::uint16_t>(v + i)); };
            switch (type) {
                case particle::kPoint:
                    at(0);
                    break;
                case particle::kLine:
                    at(0), at(1);
                    break;
                case particle::kTriangle:
                    at(0), at(1), at(2);
                    break;
                // A quad is two triangles, 0-1-2 and 0-2-3, sharing the diagonal from corner 0 to
                // corner 2.
                default: at(0), at(1), at(2), at(0), at(2), at(3); break;
            }
        }
        // The size is given in bytes, two per 16-bit index.
        g_indexLists[type] = Bramix::CreateImmutableBuffer(Bramix::kIndexData, indices.data(),
                                                           static_cast<std::uint32_t>(indices.size() * 2));
    }
}

void FreeParticleIndexLists() {
    // Dropping the references releases each buffer once no other owner holds it. ParticleIndexList
    // then returns null until the lists are built again.
    for (auto& list : g_indexLists) list.reset();
}

const std::uint16_t* ParticleIndexList(std::uint8_t type) {
    // Types above 3 and lists not yet built both give null.
    if (type > particle::kQuad || !g_indexLists[type]) return nullptr;
    return reinterpret_cast<const std::uint16_t*>(g_indexLists[type]->Data());
}

// --- corners and texture coordinates ------------------------------------------------------------

void SetParticleCorners(std::uint8_t type, std::uint8_t anchor, const Vec3& centre, const Vec3& right, const Vec3& up,
                        Vec3 corners[4]) {
    // Every corner starts at the centre, so corners a type does not move stay there; a point moves
    // none.
    for (int i = 0; i < 4; ++i) corners[i] = centre;
    // right and up are half-extents, and 2x moves a corner across the whole width. With right =
    // (1,0,0), a quad with h = 0 puts corners 0 and 3 at the centre and 1 and 2 at x + 2, while h
    // = 1 puts them at -1 and +1.
    const std::uint8_t h = anchor & 15u, v = anchor >> 4;
    const Vec3 r2 = right * 2.0f, u2 = up * 2.0f;
    switch (type) {
        case particle::kLine:
            if (h == 0) corners[1] = corners[1] + r2;
            else if (h == 2) corners[0] = corners[0] - r2;
            else corners[0] = corners[0] - right, corners[1] = corners[1] + right;
            break;
        case particle::kTriangle:
            if (h == 0) corners[2] = corners[2] + r2;
            else if (h == 2) corners[1] = corners[1] - r2;
            else corners[1] = corners[1] + right, corners[2] = corners[2] - right;
            // The triangle's apex is corner 0 and its base is corners 1 and 2. With v = 0 the apex
            // stays at the centre and the base drops by two up-extents; with v = 2 the apex rises
            // by two.
            if (v == 0) corners[1] = corners[1] - u2, corners[2] = corners[2] - u2;
            else if (v == 2) corners[0] = corners[0] + u2;
            else corners[0] = corners[0] + up, corners[1] = corners[1] - up, corners[2] = corners[2] - up;
            break;
        case particle::kQuad:
            // Quad corners go 0 left-top, 1 right-top, 2 right-bottom, 3 left-bottom along the
            // right and up axes, matching the UV order in WriteLayerUV.
            if (h == 0) corners[1] = corners[1] + r2, corners[2] = corners[2] + r2;
            else if (h == 2) corners[0] = corners[0] - r2, corners[3] = corners[3] - r2;
            else {
                corners[0] = corners[0] - right, corners[3] = corners[3] - right;
                corners[1] = corners[1] + right, corners[2] = corners[2] + right;
            }
            if (v == 0) corners[2] = corners[2] - u2, corners[3] = corners[3] - u2;
            else if (v == 2) corners[0] = corners[0] + u2, corners[1] = corners[1] + u2;
            else {
                corners[0] = corners[0] + up, corners[1] = corners[1] + up;
                corners[2] = corners[2] - up, corners[3] = corners[3] - up;
            }
            break;
        default: break;
    }
}

void WriteLayerUV(const cEftTexLayer& layer, std::uint8_t type, std::uint8_t* uv, std::uint32_t stride) {
    const std::uint8_t n = VertexCount(type);
    // An animated layer takes the UVs of its current cell; otherwise the UVs form a rectangle from
    // the layer's offset.
    if (layer.anim.mode != kCellNone) {
        StoreCellUV(layer.anim, layer.anim.current, n, uv, stride);
        return;
    }
    // For example, u = 0.5, v = 0, us = 0.25 and vs = 0.5 give vertex 2 the UV (0.75, 0.5). Lines
    // use the first two corners and triangles the first three.
    const float u = layer.u, v = layer.v, us = layer.F32(12), vs = layer.F32(16);
    const float corners[4][2] = {{u, v}, {u + us, v}, {u + us, v + vs}, {u, v + vs}};
    for (std::uint8_t i = 0; i < n; ++i) StoreUV(uv + i * stride, corners[i][0], corners[i][1]);
}

// --- particles --------------------------------------------------------------------------------

namespace {
// The drawn alpha: colour alpha times the fade factor, limited to 0..255 and truncated.
std::uint8_t DrawAlpha(const cEftParticlePrim& p) {
    // For example, alpha 200 times fade 0.6 gives 120, and fade 1.5 gives 300, which is limited to
    // 255. Because of truncation, a product of 0.9 becomes 0 and hides the particle.
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(p.colour.a()) * p.fadeFactor, 0.0f, 255.0f));
}
}  // namespace

bool cEftParticlePrim::IsDrawn() const {
    // The squared size must exceed kZero, so a particle with zero width and height is not drawn
    // even when opaque.
    return !IsFree() && width * width + height * height > kZero && DrawAlpha(*this) != 0;
}

void cEftParticlePrim::GetParticleAxes(Vec3& right, Vec3& up) const {
    const tCamera* camera = CurrentCamera();
    // Without a current camera the axes come from the identity.
    const ZQ4::MATRIX toWorld = camera ? camera->CameraMatrix() : ZQ4::MATRIX::Identity();
    const std::uint8_t orientation = Owner().Orientation();
    // Orientations 0 to 2 turn by the spin only while spinning; the rotation is built only when used.
    const ZQ4::MATRIX spinMatrix =
        spinning || orientation > 2 ? MatrixRotationDegrees(spin.current) : ZQ4::MATRIX::Identity();
    const float x = width, y = height;
    // Orientation 0 lies flat to the camera, using the camera's rows 0 and 1 turned by the spin
    // first when spinning. With unit rows, a width of 3 spans 6 across.
    switch (orientation) {
        case 0:
            if (spinning) {
                const ZQ4::MATRIX m = ZQ4::MatrixMultiply(spinMatrix, toWorld);
                right = MatrixRow(m, 0) * x;
                up = MatrixRow(m, 1) * y;
            } else {
                right = MatrixRow(toWorld, 0) * x;
                up = MatrixRow(toWorld, 1) * y;
            }
            break;
        case 1:
            if (spinning) {
                // Orientation 1 stretches along the particle's direction. Without a camera, the
                // forward axis is +z.
                const Vec3 f = camera ? Vec3DirectionTo(camera->eye, camera->target) : Vec3{0, 0, 1};
                ZQ4::MATRIX basis = ZQ4::MATRIX::Identity();
                // The basis has direction as its right row, direction crossed with forward as its
                // up row, and forward as its third row, so the spin turns the particle within that
                // frame.
                const Vec3 rows[3] = {direction, Vec3Cross(direction, f), f};
                for (int r = 0; r < 3; ++r) {
                    basis.m[r][0] = rows[r].x;
                    basis.m[r][1] = rows[r].y;
                    basis.m[r][2] = rows[r].z;
                }
                const ZQ4::MATRIX m = ZQ4::MatrixMultiply(spinMatrix, basis);
                right = MatrixRow(m, 0) * x;
                up = MatrixRow(m, 1) * y;
            } else {
                right = direction * x;
                // Without spin, the up axis is perpendicular to both the direction and the
                // camera's row 2.
                up = Vec3Cross(direction, MatrixRow(toWorld, 2)) * y;
            }
            break;
        case 2:
            // Orientation 2 takes its width along the camera's (spun) right axis and its height
            // along the particle's direction.
            right = (spinning ? MatrixRow(ZQ4::MatrixMultiply(spinMatrix, toWorld), 0) : MatrixRow(toWorld, 0)) * x;
            up = direction * y;
            break;
        default:
            // Orientations 3 to 15 ignore the camera: both axes come from the spin rotation alone.
            right = MatrixRow(spinMatrix, 0) * x;
            up = MatrixRow(spinMatrix, 1) * y;
            break;
    }
}

void cEftParticlePrim::WriteParticleVertices(std::uint8_t* vertex, std::uint32_t stride) const {
    const tEftParticle& owner = Owner();
    const std::uint8_t type = std::min<std::uint8_t>(owner.PrimitiveType(), particle::kQuad);
    const std::uint8_t n = VertexCount(type);
    Vec3 centre = position;
    // Local positions become world positions only here, by the instance's current matrix, so the
    // particles move with the instance.
    if (owner.KeepsLocalPositions() && instance) centre = Vec3TransformCoord(position, instance->matrix);
    Vec3 corners[4];
    if (type == particle::kPoint) {
        corners[0] = centre;
    } else {
        Vec3 right, up;
        GetParticleAxes(right, up);
        SetParticleCorners(type, owner.GetParams()->U8(particle::kAnchor), centre, right, up, corners);
    }

    Color c = colour;
    // The drawn alpha, with the fade factor applied, replaces the colour's own alpha.
    c.setByte(3, DrawAlpha(*this));
    if (instance && instance->group) c = ShiftHue(c, instance->group->HueShift());
    // The tail copies the body colour and then applies each enabled tail flag; both flags can
    // combine.
    Color tail = c;
    const std::uint32_t flags = owner.Flags();
    if (flags & particle::kSaturatedTail) {
        // White and black have no hue to saturate, whatever their alpha.
        const std::uint32_t rgb = c.value & 0xFFFFFFu;
        if (rgb != 0xFFFFFFu && rgb != 0) {
            Color hsv = c.toHSV();
            // HSV byte 1 is the saturation, set to full, so a tinted colour becomes its pure hue
            // on the tail.
            hsv.setByte(1, 255);
            tail = hsv.fromHSV();
        }
    }
    // Applied after saturation, so a saturated tail can also be transparent.
    if (flags & particle::kTransparentTail) tail.setByte(3, 0);

    for (std::uint8_t i = 0; i < n; ++i) {
        // The tail is line vertex 0, or quad corners 0 and 3, which are the left edge in
        // SetParticleCorners. Points and triangles have no tail.
        const bool isTail =
            (type == particle::kLine && i == 0) || (type == particle::kQuad && (i == 0 || i == 3));
        const Color k = isTail ? tail : c;
        // Colours are stored as bytes in R, G, B, A order.
        const std::uint8_t rgba[4] = {k.r(), k.g(), k.b(), k.a()};
        std::uint8_t* at = vertex + i * stride;
        Store(at, &corners[i], sizeof(Vec3));
        Store(at + kColourOffset, rgba, sizeof rgba);
    }
}

void cEftParticlePrim::WriteUntexturedVertices(std::uint32_t first) {
    // first is a vertex index; for example, vertex 8 starts at byte 128 of the 16-byte layout.
    WriteParticleVertices(Owner().vertices + first * kUntexturedStride, kUntexturedStride);
}

void cEftParticlePrim::WriteTexturedVertices(std::uint32_t first) {
    std::uint8_t* base = Owner().vertices + first * kTexturedStride;
    WriteParticleVertices(base, kTexturedStride);
    // The UVs follow the 12-byte position and the 4-byte colour.
    WriteLayerUV(layers[0], Owner().PrimitiveType(), base + kFirstUV, kTexturedStride);
}

void cEftParticlePrim::WriteCellVertices(std::uint32_t first) {
    std::uint8_t* base = Owner().vertices + first * kCellStride;
    WriteParticleVertices(base, kCellStride);
    const cEftTexAnim& anim = layers[0].anim;
    const std::uint8_t n = VertexCount(Owner().PrimitiveType());
    // Each vertex holds the UVs of the previous, current and next cells at bytes 16, 24 and 32,
    // then the cell clock at byte 40.
    StoreCellUV(anim, anim.previous, n, base + 16, kCellStride);
    StoreCellUV(anim, anim.current, n, base + 24, kCellStride);
    StoreCellUV(anim, anim.next, n, base + 32, kCellStride);
    // Every vertex carries the same clock, which the cell program uses to mix between two cell
    // samples.
    for (std::uint8_t i = 0; i < n; ++i) Store(base + i * kCellStride + 40, &anim.cellClock, 4);
}

void cEftParticlePrim::WriteMultiVertices(std::uint32_t first) {
    std::uint8_t* base = Owner().vertices + first * kMultiStride;
    WriteParticleVertices(base, kMultiStride);
    const std::uint8_t type = Owner().PrimitiveType();
    // The multi layout places layer 0 at byte 16, layer 1 at 24, the blend float at 32 and layer 2
    // at 36, ending at the 44-byte stride.
    WriteLayerUV(layers[0], type, base + 16, kMultiStride);
    WriteLayerUV(layers[1], type, base + 24, kMultiStride);
    WriteLayerUV(layers[2], type, base + 36, kMultiStride);
    // One blend value, taken from layer 1, is written to every vertex of the particle.
    const float blendValue = layers[1].Blend();
    for (std::uint8_t i = 0; i < VertexCount(type); ++i) Store(base + i * kMultiStride + 32, &blendValue, 4);
}

// --- the task's drawing -----------------------------------------------------------------------

void tEftParticle::Render() {
    sTask* tasks = sTask::Instance();
    std::optional<cScopedPerformance> timing;
    // Timing runs only with a task system and a priority below kPriorityLists, and the optional
    // keeps it alive until Render returns.
    if (tasks && priority < sTask::kPriorityLists) timing.emplace(&tasks->TotInfo(priority).counters[3], 1);
    // The vertex layout follows the program the material takes: the three-texture program only
    // when the second or third layer's texture was found, the cell program only with the first
    // layer's texture. A texture that is not there draws the particles in their colour, not black.
    if (HasLayerTextures()) {
        SetupMaterial(0);
        DrawParticles(DrawPath::kMulti);
    } else if (layers[0].TextureId() == 0) {
        SetupMaterial(0);
        DrawParticles(DrawPath::kUntextured);
    } else if (layers[0].anim.mode != kCellNone && textures[0]) {
        SetupCellMaterial();
        DrawParticles(DrawPath::kCells);
    } else {
        SetupMaterial(0);
        DrawParticles(DrawPath::kTextured);
    }
}

namespace {
// Particles per chunk of the render step's jobs: the update jobs' blocks. The job threads' slices
// then split the active list at nearly the same places as in the update, so each thread mostly
// draws the particles it has just updated, whose memory is in its cache (with chunks of 128, a
// fifth of them were read on another processor than the one that wrote them).
constexpr std::uint32_t kDrawChunk = tEftEmitBase::kUpdateBlock;
}  // namespace

// The second argument is unused, and is there only to fit the job signature. Chunk c covers active
// indices c·kDrawChunk up to the next chunk or the list's end.
void tEftParticle::MarkDrawn(std::uint32_t chunk, std::uint32_t) {
    const std::uint32_t first = chunk * kDrawChunk;
    const std::uint32_t last = std::min<std::uint32_t>(first + kDrawChunk, static_cast<std::uint32_t>(active.size()));
    std::uint32_t drawn = 0;
    for (std::uint32_t k = first; k < last; ++k) {
        const bool shows = static_cast<const cEftParticlePrim*>(active[k])->IsDrawn();
        shownNotes[k] = shows ? 1 : 0;
        drawn += shows ? 1 : 0;
    }
    // The per-chunk count is what WriteAllDrawn adds up to give each later chunk its first vertex.
    shownInBlock[chunk] = drawn;
}

void tEftParticle::WriteDrawn(std::uint32_t chunk, std::uint32_t firstVertex) {
    const std::uint32_t first = chunk * kDrawChunk;
    const std::uint32_t last = std::min<std::uint32_t>(first + kDrawChunk, static_cast<std::uint32_t>(active.size()));
    std::uint32_t vertex = firstVertex;
    for (std::uint32_t k = first; k < last; ++k) {
        const bool shows = static_cast<const cEftParticlePrim*>(active[k])->IsDrawn();
        // A particle whose showing differs from its note would shift every later chunk's vertices,
        // so the chunk stops and the whole write is redone.
        if (shows != (shownNotes[k] != 0)) {
            drawnChanged.store(true, std::memory_order_relaxed);
            return;
        }
        if (!shows) continue;
        drawWriter(active[k], vertex, 0);
        vertex += verticesPerParticle;
    }
}

void tEftParticle::MarkAllDrawn(sTask& tasks) {
    const auto count = static_cast<std::uint32_t>(active.size());
    // This rounds up: 2·kDrawChunk + 1 particles make 3 chunks.
    const std::uint32_t chunks = (count + kDrawChunk - 1) / kDrawChunk;
    // The notes only ever grow; entries beyond count are stale and are not read.
    if (shownNotes.size() < count) shownNotes.resize(count);
    if (shownInBlock.size() < chunks) shownInBlock.resize(chunks);
    for (std::uint32_t c = 0; c < chunks; ++c) tasks.PushJob<&tEftParticle::MarkDrawn>(this, c, 0u);
    tasks.RunJobs(false);
    // shownFor is the active count the notes describe. DrawParticles marks again when the active
    // count no longer matches it.
    shownFor = count;
}

std::uint32_t tEftParticle::WriteAllDrawn(sTask& tasks) {
    // Chunks are counted from shownFor, the size the notes were made for, not from the active
    // list.
    const std::uint32_t chunks = (shownFor + kDrawChunk - 1) / kDrawChunk;
    drawnChanged.store(false, std::memory_order_relaxed);
    std::uint32_t drawn = 0;
    // Chunks noted without a drawn particle are written too: they check that none shows now.
    for (std::uint32_t c = 0; c < chunks; ++c) {
        // A chunk's first vertex is the drawn particles of the earlier chunks times the vertices
        // per particle. For quads with notes of 5, 0 and 3, the chunks start at vertices 0, 20 and
        // 20.
        tasks.PushJob<&tEftParticle::WriteDrawn>(this, c, drawn * verticesPerParticle);
        drawn += shownInBlock[c];
    }
    tasks.RunJobs(false);
    // This returns particles, not vertices.
    return drawn;
}

void tEftParticle::SetupCellMaterial() {
    sEffect* manager = sEffect::Instance();
    if (!manager) return;
    // Record byte 176 selects the blend mode applied with the cell program.
    Bramix::ApplyShader(manager->Program(kEffectProgramParticleCell), GetParams()->U8(176));
    if (Bramix::CConstantBuffer* block = manager->ConstantBlock(kEffectProgramParticleCell)) {
        sCamera* cameras = sCamera::Instance();
        // With no camera manager, identity is used as the clip matrix.
        const ZQ4::MATRIX clip = cameras ? cameras->GetMatrix(IsScreenSpace()) : ZQ4::MATRIX::Identity();
        float* c = block->Registers();
        std::memcpy(c, &clip.m[0][0], sizeof clip.m);
        // The four record floats at offsets 180 to 192 follow the matrix's 16 floats, where the
        // vertex program reads its colour scale.
        for (int i = 0; i < 4; ++i) c[16 + i] = GetParams()->F32(180 + 4 * static_cast<std::size_t>(i));
        manager->UploadConstants(kEffectProgramParticleCell);
    }
    // Unit 1 is the unit the cell fragment program samples. The texture is bound even when there
    // is no constant block.
    Bramix::BindFileTexture(textures[0], 1);
}

void tEftParticle::DrawParticles(DrawPath path) {
    sTask* tasks = sTask::Instance();
    // With no task system there are no writer jobs, so nothing is drawn.
    if (!tasks) return;
    std::shared_ptr<Bramix::CInputLayoutData> layouts;
    std::uint32_t format = 0;
    JobFunction writer = nullptr;
    switch (path) {
        case DrawPath::kUntextured:
            layouts = Bramix::GlobalLayouts();
            // Only the global layouts take a format number; the cell and multi paths keep 0.
            format = kUntexturedFormat;
            vertexStride = kUntexturedStride;
            writer = &MemberJob<&cEftParticlePrim::WriteUntexturedVertices>::Call;
            break;
        case DrawPath::kTextured:
            layouts = Bramix::GlobalLayouts();
            format = kTexturedFormat;
            vertexStride = kTexturedStride;
            writer = &MemberJob<&cEftParticlePrim::WriteTexturedVertices>::Call;
            break;
        case DrawPath::kCells:
            if (const sEffect* manager = sEffect::Instance()) layouts = manager->CellLayout();
            vertexStride = kCellStride;
            writer = &MemberJob<&cEftParticlePrim::WriteCellVertices>::Call;
            break;
        case DrawPath::kMulti:
            if (const sGraphics* graphics = sGraphics::Instance()) layouts = graphics->FormatSet(kMultiFormatSet);
            vertexStride = kMultiStride;
            writer = &MemberJob<&cEftParticlePrim::WriteMultiVertices>::Call;
            break;
    }
    // A missing layout or a zero budget returns before allocating, so vertices stays null.
    if (!layouts || vertexBudget == 0) return;
    // The budget is the pool size times the vertices per particle, so even a full pool fits.
    vertices = Bramix::AllocVertices(*layouts, format, vertexBudget);
    if (!vertices) return;
    const std::uint8_t type = std::min<std::uint8_t>(PrimitiveType(), particle::kQuad);
    // Which particles show, and their vertices, are worked out on the job threads in chunks of the
    // active list: a serial walk's first touch of each particle's memory would cost as much as
    // the writing. Only the chunks' counts are added up here, so the vertices stay in active order.
    // The update jobs of this frame usually noted already which particles show; the writers check
    // the notes, since anything may have changed a particle since, and on a difference the
    // particles are marked again and written again.
    drawWriter = writer;
    verticesPerParticle = particle::kVerticesPerParticle[type];
    // When the active count still matches the notes, the notes made by the update jobs are reused
    // without marking again.
    if (shownFor != active.size()) MarkAllDrawn(*tasks);
    std::uint32_t drawn = WriteAllDrawn(*tasks);
    // One difference leads to one full mark and rewrite; the second result is used without another
    // check.
    if (drawnChanged.load(std::memory_order_relaxed)) {
        MarkAllDrawn(*tasks);
        drawn = WriteAllDrawn(*tasks);
    }
    // Clearing vertices keeps the writers' target from outliving this allocation.
    vertices = nullptr;
    if (drawn == 0) return;
    // Points draw without indices; the other types use the shared list built for their type.
    Bramix::SetDrawIndices(type == particle::kPoint ? nullptr : ParticleIndexList(type));
    const std::uint32_t kind = type == particle::kPoint  ? Bramix::kDrawPoints
                               : type == particle::kLine ? Bramix::kDrawLines
                                                         : Bramix::kDrawTriangles;
    // The draw count is in indices: 10 quads give 60 and 10 points give 10.
    Bramix::DrawVertices(drawn * particle::kIndicesPerParticle[type], kind);
}

}  // namespace Kv
