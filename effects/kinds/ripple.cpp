// The RIPPLE kind; see ripple.h.
#include "effects/kinds/ripple.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/core/effect_manager.h"
#include "effects/kinds/draw_rules.h"
#include "effects/values/easing.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// The ring offset of the plane mode before rotation; modes above 6 (refused at load) lie as mode 1.
Vec3 PlaneOffset(std::uint8_t mode, float r, float theta) {
    // Mode 0 (camera-facing) and any unknown mode fall to the default, so they use the same layout
    // as mode 1. For example, mode 2 with r = 2 and theta = 90 degrees gives s = 2 and c = 0,
    // which makes the offset {2, 0, 0}.
    const float s = r * std::sin(theta), c = r * std::cos(theta);
    switch (mode) {
        case 2: return {s, 0, c};
        case 3: return {c, s, 0};
        case 4: return {0, s, c};
        case 5: return {c, 0, s};
        case 6: return {0, c, s};
        default: return {s, c, 0};
    }
}

}  // namespace

tEftRipple::tEftRipple(const EffectParams* record, cEftGroup* group) : tEftBase(record, group) {
    // The clamp to 2..32 keeps every index the loops below write inside the 2S + 1 vertices, even
    // for a record that escaped the load check.
    ring_ = std::clamp(record->U8(ripple::kRingVertices), ripple::kMinRing, ripple::kMaxRing);
    const std::uint32_t s = ring_;
    // Vertex 0 is the centre, 1..S the inner ring and S+1..2S the outer ring. With S = 4 that
    // gives 9 vertices and 9·4 − 3 = 33 indices: 9 for the fan and 24 for the band.
    vertexCount = 2 * s + 1;
    indexCount = 9 * s - 3;
    std::vector<std::uint16_t> list;
    list.reserve(indexCount);
    const auto put = [&](std::uint32_t i) { list.push_back(static_cast<std::uint16_t>(i)); };
    // The fan (0, i, i+1) closes without a wrap triangle because ring vertex S lies at 360
    // degrees, the same angle as vertex 1.
    for (std::uint32_t i = 1; i < s; ++i) put(0), put(i), put(i + 1);
    for (std::uint32_t c = 0; c < s; ++c) {
        // On the last column h wraps back to 1, so the band's final quad joins ring vertex S to
        // vertex 1.
        const std::uint32_t a = c + 1, h = c == s - 1 ? 1 : c + 2;
        // Each quad is two triangles: inner a, outer a, outer h, then outer h, inner h, inner a.
        put(a), put(s + a), put(s + h);
        put(s + h), put(h), put(a);
    }
    // The byte size is twice the count because the indices are 16-bit.
    indexBuffer = Bramix::CreateImmutableBuffer(Bramix::kIndexData, list.data(),
                                                static_cast<std::uint32_t>(list.size() * 2));
}

tEftRipple::~tEftRipple() = default;

void tEftRipple::Update() {
    tEftBase::Update();
    // Nothing runs when stopped, before the start delay, or without a group, because the world
    // matrix needs the group's attachment.
    if (IsStopped() || fadeState == kFadeWaiting || !group_) return;
    // The phase only grows. It is handed to the program unwrapped, as the third value after the
    // clip matrix.
    phase += GetStep() * record_->F32(ripple::kPhaseSpeed);
    CalcWorldMatrix(world, group_->attachment, false);
    UpdateFade();
}

tEftRipple::Values tEftRipple::CurrentValues() const {
    const EffectParams& r = *record_;
    // Life is fade-in + hold + fade-out, wrapped to signed 16 bits. For example 10 + 30 + 20 gives
    // 60.
    const float life = static_cast<float>(static_cast<std::int16_t>(fadeIn + hold + fadeOut));
    // This reads the curve byte at curveAt and its parameter at the next byte, then eases 0..1
    // over the life at the current phase time.
    const auto eased = [&](std::size_t curveAt) {
        const std::uint8_t curve = r.U8(curveAt);
        return EasedValueAt(curve, life, StoredEasingParameter(curve, r.U8(curveAt + 1)), phaseTime, 0.0f, 1.0f);
    };
    Values v;
    v.a = ThreePoint(r.F32(ripple::kAStart), r.F32(ripple::kAStart + 8), r.F32(ripple::kAStart + 4),
                     eased(256));
    // The second ripple program receives A scaled down to 3 percent.
    if (r.U32(ripple::kFlags) & ripple::kSecondProgram) v.a *= 0.03f;
    v.b = ThreePoint(r.F32(ripple::kBStart), r.F32(ripple::kBStart + 8), r.F32(ripple::kBStart + 4),
                     eased(272));
    const float start = r.F32(ripple::kRadiusStart), end = r.F32(ripple::kRadiusEnd);
    // A life shorter than a frame keeps the start radius (it divides).
    v.radius = hold < 0 || life < 1.0f ? start : start + (end - start) * phaseTime / life;
    v.radius *= group_ ? group_->SizeScale() : 1.0f;
    return v;
}

void tEftRipple::WriteRippleVertices(std::uint8_t* out, float& centreU, float& centreV) const {
    const EffectParams& r = *record_;
    const Color centreColour = TintColour(Color(r.U32(ripple::kCentreColour)), group_, fadeFactor);
    const Color ringColour = TintColour(Color(r.U32(ripple::kRingColour)), group_, fadeFactor);
    Color outerColour = ringColour;
    // The outer ring is the ring colour with alpha byte 0, so the band fades out toward its edge.
    outerColour.setByte(3, 0);
    const float radius = CurrentValues().radius;
    const std::uint8_t mode = r.U8(ripple::kPlane);
    const tCamera* camera = CurrentCamera();
    // Plane 0 lays the disc on the camera's axes, or on identity when there is no camera. The
    // other planes use the task's world matrix.
    const ZQ4::MATRIX& axes = mode == 0 ? (camera ? camera->CameraMatrix() : ZQ4::MATRIX::Identity()) : world;
    const cEftTexLayer& layer = layers[0];
    const float kU = layer.F32(36), kV = layer.F32(40);

    const Vec3 centre = MatrixRow(world, 3);
    const ScreenUV c = ScreenUVOf(centre);
    centreU = c.u;
    centreV = c.v;
    StorePosition(out, centre);
    StoreColour(out, centreColour);
    StoreFloats(out + 16, c.u, c.v);
    const std::uint32_t s = ring_;
    for (std::uint32_t k = 1; k <= s; ++k) {
        // Angles run from 0 at k = 1 to 360 at k = S. For S = 5 they are 0, 90, 180, 270 and 360;
        // S - 1 is at least 1 because of the constructor's clamp.
        const float theta =
            static_cast<float>(k - 1) * 360.0f / static_cast<float>(s - 1) * kDegreesToRadians;
        const Vec3 local = PlaneOffset(mode, radius, theta);
        const Vec3 o = MatrixRow(axes, 0) * local.x + MatrixRow(axes, 1) * local.y + MatrixRow(axes, 2) * local.z;
        const Vec3 positions[2] = {centre + o, centre + o * 1.1f};
        const Color colours[2] = {ringColour, outerColour};
        for (int e = 0; e < 2; ++e) {
            // The inner vertex sits at k and the outer one at k + S, matching the index list.
            std::uint8_t* at = out + (k + e * s) * kColourUVStride;
            StorePosition(at, positions[e]);
            StoreColour(at, colours[e]);
            const ScreenUV uv = LensUV(c, ScreenUVOf(positions[e]), kU, kV);
            StoreFloats(at + 16, uv.u, uv.v);
        }
    }
}

void tEftRipple::Render() {
    const cRenderTiming timing(*this);
    const std::uint32_t id = layers[0].TextureId();
    // Only screen textures (ids 1 and 2) draw a ripple.
    if (id != 1 && id != 2) return;
    sEffect* manager = sEffect::Instance();
    const int program = (record_->U32(ripple::kFlags) & ripple::kSecondProgram) ? kEffectProgramRippleSecond
                                                                                : kEffectProgramRipple;
    // No ripple program exists yet: nothing is drawn and no arena is touched.
    if (!manager || !manager->Program(program) || !indexBuffer) return;
    const auto& global = Bramix::GlobalLayouts();
    if (!global) return;
    std::uint8_t* vertices = Bramix::AllocVertices(*global, kColourUVFormat, vertexCount);
    if (!vertices) return;
    float centreU = 0, centreV = 0;
    WriteRippleVertices(vertices, centreU, centreV);
    Bramix::ApplyShader(manager->Program(program), record_->U8(176));
    if (textures[0]) Bramix::BindFileTexture(textures[0], 1);
    if (Bramix::CConstantBuffer* block = manager->ConstantBlock(program)) {
        const Values v = CurrentValues();
        sCamera* cameras = sCamera::Instance();
        const ZQ4::MATRIX clip = cameras ? cameras->GetMatrix(false) : ZQ4::MATRIX::Identity();
        float* c = block->Registers();
        // The clip matrix fills c0 to c3. The six floats that follow are A, B, the phase, 1 and
        // the centre's screen UV.
        std::memcpy(c, &clip.m[0][0], sizeof clip.m);
        const float values[6] = {v.a, v.b, phase, 1.0f, centreU, centreV};
        std::memcpy(c + 16, values, sizeof values);
        manager->UploadConstants(program);
    }
    DrawIndexed(reinterpret_cast<const std::uint16_t*>(indexBuffer->Data()), indexCount, Bramix::kDrawTriangles);
}

tEftBase* CreateRippleTask(const EffectParams* record, cEftGroup* group) {
    return new tEftRipple(record, group);
}

}  // namespace Kv
