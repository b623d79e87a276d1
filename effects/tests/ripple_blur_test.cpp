// The ripple and the screen blur on the recording device with the library started: the ripple's
// index list, values over its life, radius and vertices, and its draw skipped while no ripple
// program exists; the blur's quad (edges, colour, texture coordinates) and its draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/core/effect_resource.h"
#include "effects/kinds/blur.h"
#include "effects/kinds/kind_table.h"
#include "effects/kinds/ripple.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"
#include "effects/tests/particle_rig.h"

namespace qvtest {
namespace {

using Kv::EffectParams;
using Kv::Vec3;

using Ripple = KindRig<Kv::tEftRipple, 7>;
using Blur = KindRig<Kv::tEftBlur, 8>;

Vec3 PositionAt(const std::vector<std::uint8_t>& v, std::size_t stride, std::size_t i) {
    Vec3 p;
    std::memcpy(&p, v.data() + i * stride, 12);
    return p;
}
float FloatAt(const std::vector<std::uint8_t>& v, std::size_t stride, std::size_t i, std::size_t offset) {
    float f;
    std::memcpy(&f, v.data() + i * stride + offset, 4);
    return f;
}

class RippleBlurTest : public EffectLibraryFixture {
protected:
    std::vector<gfx::recording::DrawRecord> Draw(Kv::tEftBase& task) {
        recorder_->Clear();
        task.OnDraw();
        return recorder_->Draws();
    }
};

TEST_F(RippleBlurTest, RippleDefaults) {
    Ripple rig;
    EXPECT_EQ(rig.task->GetKind(), 7);
    EXPECT_EQ(rig.task->vertexCount, 49u);
    EXPECT_EQ(rig.task->indexCount, 213u);
    const auto* indices = reinterpret_cast<const std::uint16_t*>(rig.task->indexBuffer->Data());
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    EXPECT_EQ(indices[2], 2);
    EXPECT_EQ(indices[3 * 22 + 2], 24);  // the last fan triangle (0, 23, 24)
    const std::uint16_t firstQuad[6] = {1, 25, 26, 26, 2, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[69 + i], firstQuad[i]);
    const std::uint16_t lastQuad[6] = {24, 48, 25, 25, 1, 24};  // wraps to vertex 1: degenerate
    for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[207 + i], lastQuad[i]);

    // A rises to 0.3 at half the 60-frame life and falls back; B stays 70; the phase falls 0.05 a
    // frame.
    rig.Frames(30);
    EXPECT_FLOAT_EQ(rig.task->phaseTime, 30.0f);
    Kv::tEftRipple::Values v = rig.task->CurrentValues();
    EXPECT_NEAR(v.a, 0.3f, 1e-5f);
    EXPECT_FLOAT_EQ(v.b, 70.0f);
    EXPECT_FLOAT_EQ(v.radius, 100.0f);
    EXPECT_NEAR(rig.task->phase, -1.5f, 1e-4f);
    rig.Frames(15);
    v = rig.task->CurrentValues();
    EXPECT_GT(v.a, 0.0f);
    EXPECT_LT(v.a, 0.3f);
    rig.Frames(14);
    EXPECT_NEAR(rig.task->CurrentValues().a, 0.0f, 0.01f);
    rig.Frames(1);
    EXPECT_EQ(rig.task->state, Kv::kTaskEnding);  // killed by its fade after the hold
}

TEST_F(RippleBlurTest, RippleRadius) {
    struct Case {
        const char* what;
        std::function<void(EffectParams&)> fields;
        float radius;
    };
    const Case cases[] = {
        {"halfway from 100 to 200", [](EffectParams& r) { SetField(r, "radiusEnd", 200); }, 150},
        {"endless hold keeps the start", [](EffectParams& r) {
             SetField(r, "radiusEnd", 200);
             SetField(r, "hold", -1);
         }, 100},
        {"a life of 0 keeps the start", [](EffectParams& r) {
             SetField(r, "radiusEnd", 200);
             SetField(r, "hold", 0);
         }, 100},
        {"the second program scales A", [](EffectParams& r) { SetField(r, "rippleFlags", 2); }, 100},
    };
    for (const Case& c : cases) {
        Ripple rig(c.fields);
        rig.task->phaseTime = 30;
        const auto v = rig.task->CurrentValues();
        EXPECT_FLOAT_EQ(v.radius, c.radius) << c.what;
        EXPECT_TRUE(std::isfinite(v.a) && std::isfinite(v.b)) << c.what;
    }
    Ripple second([](EffectParams& r) { SetField(r, "rippleFlags", 2); });
    second.task->phaseTime = 30;
    EXPECT_NEAR(second.task->CurrentValues().a, 0.3f * 0.03f, 1e-6f);
}

TEST_F(RippleBlurTest, RippleVerticesByPlane) {
    library_.Camera()->eye = {0, 0, -500};
    library_.Camera()->target = {0, 0, 0};
    library_.Camera()->UpdateMatrices();
    for (int plane : {0, 2}) {
        Ripple rig([&](EffectParams& r) {
            SetField(r, "plane", plane);
            SetField(r, "ringVertices", 5);
            SetField(r, "ringColour", 0x80FF0000u);
        });
        rig.Frames(1);
        std::vector<std::uint8_t> v(rig.task->vertexCount * 24);
        float u = 0, w = 0;
        rig.task->WriteRippleVertices(v.data(), u, w);
        ExpectNear(PositionAt(v, 24, 0), {0, 0, 0});
        // Ring vertex 1 at angle 0, vertex 2 at 90 degrees (360 / 4), the outer ring 1.1 times out.
        ExpectNear(PositionAt(v, 24, 1), plane == 0 ? Vec3{0, 100, 0} : Vec3{0, 0, 100});
        ExpectNear(PositionAt(v, 24, 2), {100, 0, 0});
        ExpectNear(PositionAt(v, 24, 5), PositionAt(v, 24, 1));  // the last lies on the first
        ExpectNear(PositionAt(v, 24, 6), PositionAt(v, 24, 1) * 1.1f);
        EXPECT_EQ(v[1 * 24 + 12], 255);  // red, bytes R, G, B, A
        EXPECT_EQ(v[1 * 24 + 15], 0x80);
        EXPECT_EQ(v[6 * 24 + 15], 0);    // outer ring clear
        // Each vertex samples its own screen position: the centre's is the screen's middle.
        EXPECT_NEAR(u, (960 + 0.5f) / 1920, 1e-4f);
        EXPECT_NEAR(FloatAt(v, 24, 0, 16), u, 1e-6f);
    }
}

TEST_F(RippleBlurTest, RippleWithoutProgramDrawsNothing) {
    // Decided: the ripple programs have no source, so the draw is skipped; the task runs its life.
    EXPECT_EQ(Kv::sEffect::Instance()->Program(Kv::kEffectProgramRipple), nullptr);
    Ripple rig;
    rig.Frames(5);
    EXPECT_TRUE(Draw(*rig.task).empty());
    EXPECT_EQ(rig.task->state, Kv::kTaskNew);
    rig.Frames(60);
    EXPECT_EQ(rig.task->state, Kv::kTaskEnding);
}

TEST_F(RippleBlurTest, BlurQuad) {
    struct Case {
        const char* what;
        double scale;
        float left, top, right, bottom;
    };
    const Case cases[] = {
        {"defaults reach beyond the edges", 1.01, -19.2f, -10.8f, 1939.2f, 1090.8f},
        {"scales of 1 cover the screen", 1.0, 0, 0, 1920, 1080},
    };
    for (const Case& c : cases) {
        Blur rig([&](EffectParams& r) {
            for (const char* f : {"leftScale", "topScale", "rightScale", "bottomScale"}) SetField(r, f, c.scale);
        });
        rig.Frames(10);  // fade factor 0.5
        std::vector<std::uint8_t> v(4 * 24);
        rig.task->WriteBlurQuad(v.data(), true);
        ExpectNear(PositionAt(v, 24, 0), {c.left, c.top, 0});
        ExpectNear(PositionAt(v, 24, 1), {c.left, c.bottom, 0});
        ExpectNear(PositionAt(v, 24, 2), {c.right, c.top, 0});
        ExpectNear(PositionAt(v, 24, 3), {c.right, c.bottom, 0});
        EXPECT_EQ(v[15], static_cast<std::uint8_t>(0xE0 * 0.5f)) << c.what;
        EXPECT_EQ(v[12], 255);
        EXPECT_FLOAT_EQ(FloatAt(v, 24, 0, 16), 0.5f / 1920);
        EXPECT_FLOAT_EQ(FloatAt(v, 24, 3, 16), 1 + 0.5f / 1920);
        EXPECT_FLOAT_EQ(FloatAt(v, 24, 3, 20), 1 + 0.5f / 1080);
    }
}

TEST_F(RippleBlurTest, BlurDraws) {
    // Untextured: a wash over exactly the screen, one strip of two triangles in screen space.
    Blur wash([](EffectParams& r) { SetField(r, "layer1.texture", 0); });
    EXPECT_TRUE(wash.task->IsScreenSpace());
    wash.Frames(30);
    auto draws = Draw(*wash.task);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(draws[0].stride, 16u);
    ExpectNear(PositionAt(draws[0].vertices, 16, 3), {1920, 1080, 0});

    // The screen texture does not exist: nothing drawn; another texture id: nothing either.
    Blur screen;
    screen.Frames(30);
    EXPECT_TRUE(Draw(*screen.task).empty());
    Blur other([](EffectParams& r) { SetField(r, "layer1.texture", 7); });
    other.Frames(30);
    EXPECT_TRUE(Draw(*other.task).empty());

    // With a screen texture from the hook the enlarged copy is drawn.
    static const auto texture = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
    Kv::sEffect::Instance()->textureHook = [](std::uint32_t id) -> const Bramix::CFileTexture* {
        return id == 1 ? texture.get() : nullptr;
    };
    draws = Draw(*screen.task);
    Kv::sEffect::Instance()->textureHook = nullptr;
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].stride, 24u);
    ExpectNear(PositionAt(draws[0].vertices, 24, 0), {-19.2f, -10.8f, 0});
}

}  // namespace
}  // namespace qvtest
