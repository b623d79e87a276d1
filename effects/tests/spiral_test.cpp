// The spiral trail kind on the recording device with the library started: the kind row and
// capacities, the orbit and its trail (growth, shift, substeps, reset collapse), the angle step of
// an emission, widths and sides by orientation, and the six draw variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/kinds/kind_draw.h"
#include "effects/kinds/kind_table.h"
#include "effects/kinds/spiral.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"

namespace qvtest {
namespace {

using Kv::cEftSpiralPrim;
using Kv::EffectParams;
using Kv::SpiralVariant;
using Kv::tEftSpiral;
using Kv::Vec3;
using Spiral = SoloTask<tEftSpiral, 4>;

// The emission frame fixed: no random turn, so the orbit axis is +Z and the radial direction +Y.
void Upright(EffectParams& r) {
    qvtools::SetEffectField(r, "instanceRotationMax", {0, 0, 0});
}

Vec3 V(const PlainVertex& v) {
    return {v.x, v.y, v.z};
}

float DegreesBetween(const Vec3& a, const Vec3& b) {
    const float c = Kv::Vec3Dot(Kv::Vec3Normalize(a), Kv::Vec3Normalize(b));
    return std::acos(std::clamp(c, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
}

class SpiralTest : public EffectLibraryFixture {
protected:
    std::vector<gfx::recording::DrawRecord> Draw(Spiral& s) {
        recorder_->Clear();
        s.task->OnDraw();
        return recorder_->Draws();
    }
};

TEST_F(SpiralTest, KindRowCapacitiesAndLifetime) {
    Spiral s;
    std::unique_ptr<Kv::tEftBase> made(Kv::CreateEffectTask(&s.record, s.group.get()));
    ASSERT_NE(dynamic_cast<tEftSpiral*>(made.get()), nullptr);
    EXPECT_EQ(made->GetKind(), 4);
    EXPECT_EQ(s.task->ribbonVertexCapacity, 3u * 16 * 6);
    EXPECT_EQ(s.task->ribbonIndexCapacity, 12u * 15 * 6);
    EXPECT_EQ(s.task->lineVertexCapacity, 16u * 6);
    EXPECT_EQ(s.task->lineIndexCapacity, 2u * 15 * 6);
    EXPECT_EQ(s.task->GetLifetimeLimit(), 60 + 20 + 20 + 20);
    EXPECT_FALSE(s.task->UsesScreenCopy());
    Spiral endless([](EffectParams& r) { SetField(r, "emissionPeriod", -1); });
    EXPECT_EQ(endless.task->GetLifetimeLimit(), -1);

    // A record made in code with a reversed point range (refused at load) stays inside the arrays.
    Spiral reversed([](EffectParams& r) {
        SetField(r, "pointsMin", 20);
        SetField(r, "pointsMax", 8);
    });
    reversed.Frames(30);
    for (int i = 0; i < 6; ++i) {
        EXPECT_LE(reversed.task->pool[i].pointCount, 8) << i;
        EXPECT_LE(reversed.task->pool[i].trail.size(), 8u) << i;
    }
    Draw(reversed);
}

TEST_F(SpiralTest, DefaultOrbitAndRibbon) {
    Spiral s(Upright);
    s.Frames(1);
    cEftSpiralPrim& p = s.task->pool[0];
    ASSERT_FALSE(p.IsFree());
    EXPECT_EQ(p.pointCount, 16);
    EXPECT_FLOAT_EQ(p.angularSpeed, 8.0f);
    // Radius 50 at the first update on the radial direction; the trail collapsed onto the head.
    EXPECT_NEAR(Kv::Vec3Distance(p.trail[0], p.centres[0]), 50.0f, 1e-4);
    EXPECT_NEAR(Kv::Vec3Distance(p.trail[0], {0, 50, 0}), 0.0f, 1e-3);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(Kv::Vec3Distance(p.trail[i], p.trail[0]), 0.0f) << i;

    s.Frames(19);  // primitives started at frames 1, 10 and 20; the first holds (factor 1)
    EXPECT_FALSE(s.task->pool[2].IsFree());
    EXPECT_TRUE(s.task->pool[3].IsFree());
    EXPECT_FLOAT_EQ(p.fadeFactor, 1.0f);
    EXPECT_NEAR(p.angle, 20 * 8.0f, 1e-3);
    // 8 degrees a frame between neighbouring points, the radius eased from 50 to 200 over 60.
    EXPECT_NEAR(DegreesBetween(p.trail[0] - p.centres[0], p.trail[1] - p.centres[1]), 8.0f, 1e-2);
    EXPECT_NEAR(Kv::Vec3Distance(p.trail[0], p.centres[0]), 50.0f + 150.0f * 19 / 60, 1e-2);

    const auto draws = Draw(s);
    ASSERT_EQ(draws.size(), 1u);  // the ribbon only
    const auto& d = draws[0];
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.stride, 16u);
    EXPECT_EQ(d.vertices.size(), 288u * 16u);
    EXPECT_EQ(d.primitiveCount, 3u * 15u * 4u);
    const auto vs = DecodePlain(d);
    // Head: centre opaque white, width 0 (both edges on the centre); tail: clear, 15 wide.
    EXPECT_EQ(vs[0].rgba[3], 255);
    EXPECT_EQ(vs[0].rgba[0], 255);
    EXPECT_EQ(vs[1].rgba[3], 0);
    EXPECT_FLOAT_EQ(Kv::Vec3Distance(V(vs[1]), V(vs[0])), 0.0f);
    EXPECT_EQ(vs[45].rgba[3], 0);
    EXPECT_NEAR(Kv::Vec3Distance(V(vs[46]), V(vs[47])), 30.0f, 1e-3);
    // Indices of the first segment: c, c + 3, c + 1, c + 3, c + 4, c + 1, c + 2, c + 5, c, ...
    std::vector<std::uint16_t> indices(d.indices.size() / 2);
    std::memcpy(indices.data(), d.indices.data(), d.indices.size());
    const std::vector<std::uint16_t> first = {0, 3, 1, 3, 4, 1, 2, 5, 0, 5, 3, 0};
    EXPECT_EQ(std::vector<std::uint16_t>(indices.begin(), indices.begin() + 12), first);
    EXPECT_EQ(indices[15 * 12], 48);  // the second primitive starts after 16 points
}

TEST_F(SpiralTest, GrowthFromTheEmissionPointAndTrailFraction) {
    Spiral s(Upright);
    s.Frames(3);
    const cEftSpiralPrim& p = s.task->pool[0];
    // Three frames: three distinct points, the rest still on the first.
    EXPECT_GT(Kv::Vec3Distance(p.trail[0], p.trail[1]), 1.0f);
    EXPECT_GT(Kv::Vec3Distance(p.trail[1], p.trail[2]), 1.0f);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(Kv::Vec3Distance(p.trail[i], p.trail[2]), 0.0f) << i;
    // Age 3: the fraction reaches 1 at point 2.
    EXPECT_FLOAT_EQ(p.TrailFraction(1), 0.5f);
    EXPECT_FLOAT_EQ(p.TrailFraction(2), 1.0f);
    EXPECT_FLOAT_EQ(p.TrailFraction(9), 1.0f);
}

TEST_F(SpiralTest, SubstepsAndResetCollapse) {
    // Two substeps: two points a frame, each half a frame's angle apart.
    Spiral two([](EffectParams& r) {
        Upright(r);
        SetField(r, "substeps", 2);
    });
    two.Frames(3);
    const cEftSpiralPrim& p = two.task->pool[0];
    EXPECT_NEAR(p.angle, 24.0f, 1e-3);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(DegreesBetween(p.trail[i] - p.centres[i], p.trail[i + 1] - p.centres[i + 1]), 4.0f, 0.05f) << i;

    // A head farther than the camera's reset distance from the old centre collapses the trail:
    // also when the group's mask selects no camera (the current camera's distance is used).
    library_.Camera()->trailResetDistance = 10.0f;
    for (std::uint32_t mask : {0u, 0x8u}) {
        SCOPED_TRACE(mask);
        Spiral s(Upright, [&](auto& h) { std::memcpy(&h[8], &mask, 4); });
        s.Frames(5);
        const cEftSpiralPrim& q = s.task->pool[0];
        for (int i = 1; i < 16; ++i) EXPECT_EQ(Kv::Vec3Distance(q.trail[i], q.trail[0]), 0.0f) << i;
    }
}

TEST_F(SpiralTest, PrimitivesOutliveTheirInstance) {
    // An endless hold keeps the primitives after the instance's lifetime limit (10 + 39 frames):
    // they forget the deleted instance and go on orbiting and drawing.
    Spiral s([](EffectParams& r) {
        SetField(r, "hold", -1);
        SetField(r, "emissionPeriod", 10);
    });
    s.Frames(60);
    EXPECT_TRUE(s.task->instances.empty());
    const cEftSpiralPrim& p = s.task->pool[0];
    ASSERT_FALSE(p.IsFree());
    EXPECT_EQ(p.instance, nullptr);
    const float angle = p.angle;
    s.Frames(1);
    EXPECT_FLOAT_EQ(p.angle, angle + 8.0f);
    EXPECT_EQ(Draw(s).size(), 1u);
}

TEST_F(SpiralTest, AngleTurnsForEveryPrimitiveTried) {
    // Two primitives started by one emission: the first is tried once, the second after a try of
    // the busy first, so it turns by the step twice more. Steps of 180 degrees put both ribbons on
    // one orbit angle; steps of 90 put them opposite.
    struct Case {
        int step;
        float first, second;
        bool opposite;
    } cases[] = {{180, 180, 540, false}, {90, 90, 270, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Spiral s([&](EffectParams& r) {
            Upright(r);
            SetField(r, "poolSize", 2);
            SetField(r, "perEmission", 2);
            SetField(r, "angleStep", c.step);
            SetField(r, "angularSpeedMin", 0);
            SetField(r, "angularSpeedMax", 0);
        });
        s.Frames(1);
        const cEftSpiralPrim &a = s.task->pool[0], &b = s.task->pool[1];
        ASSERT_FALSE(a.IsFree());
        ASSERT_FALSE(b.IsFree());
        EXPECT_FLOAT_EQ(a.angle, c.first);
        EXPECT_FLOAT_EQ(b.angle, c.second);
        const float apart = Kv::Vec3Distance(a.Position(0), b.Position(0));
        if (c.opposite) EXPECT_NEAR(apart, 2 * a.orbitRadius.current, 1e-3);
        else EXPECT_NEAR(apart, 0.0f, 1e-3);
    }
}

TEST_F(SpiralTest, WidthsAndSides) {
    // Orientation 1 spans world Y; orientation 2 the orbit radius. Symmetric and pointed widths.
    struct Case {
        const char* name;
        int orientation;
        std::uint32_t flags;
    } cases[] = {{"world up", 1, 0}, {"radial", 2, 0}, {"symmetric", 1, Kv::kSpiralSymmetricWidth},
                 {"pointed", 1, Kv::kSpiralPointedHead}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spiral s([&](EffectParams& r) {
            Upright(r);
            SetField(r, "orientation", c.orientation);
            SetField(r, "spiralFlags", c.flags);
            qvtools::SetEffectField(r, "headWidth", {4, 4, 0, 95});
        });
        s.Frames(20);
        const cEftSpiralPrim& p = s.task->pool[0];
        for (int i : {0, 5, 10, 15}) {
            const float t = p.TrailFraction(i);
            float w = 4 + 11 * t;
            if (c.flags & Kv::kSpiralSymmetricWidth) w = t < 0.5f ? 4 + 11 * 2 * t : 15 + (4 - 15) * (t - 0.5f) * 2;
            if ((c.flags & Kv::kSpiralPointedHead) && i == 0) w = 0;
            EXPECT_NEAR(p.Width(i), w, 1e-4) << i;
            const Vec3 side = p.Side(i, p.Width(i), Kv::ViewDirection());
            const Vec3 expected = c.orientation == 1 ? Vec3{0, w, 0} : Kv::Vec3Normalize(p.trail[i] - p.centres[i]) * w;
            EXPECT_NEAR(Kv::Vec3Distance(side, expected), 0.0f, 1e-4) << i;
        }
    }
}

TEST_F(SpiralTest, DrawVariants) {
    constexpr std::uint32_t kNotLoaded = 11;
    HandOutPlaceholderTextures(kNotLoaded);
    struct Case {
        const char* name;
        std::uint32_t flags, layer1, layer2;
        float headEnd, tailEnd;
        SpiralVariant variant;
        std::vector<std::uint32_t> strides;  // lines first when drawn
    } cases[] = {
        {"both widths 0: lines only", 0, 0, 0, 0, 0, SpiralVariant::kLines, {16}},
        {"flag 0x4: lines and ribbon", Kv::kSpiralLines, 0, 0, 0, 15, SpiralVariant::kPlain, {16, 16}},
        {"plain", 0, 0, 0, 0, 15, SpiralVariant::kPlain, {16}},
        {"screen", 0, 1, 0, 0, 15, SpiralVariant::kScreen, {24}},
        {"textured", 0, 7, 0, 0, 15, SpiralVariant::kTextured, {24}},
        {"layered", 0, 7, 9, 0, 15, SpiralVariant::kLayered, {44}},
        // A second layer's texture that is not loaded: the textured ribbon with the first's.
        {"layered, second texture missing", 0, 7, kNotLoaded, 0, 15, SpiralVariant::kTextured, {24}},
        {"distortion", Kv::kSpiralDistortion, 7, 0, 0, 15, SpiralVariant::kDistortion, {48}},
        {"distortion needs a file texture", Kv::kSpiralDistortion, 2, 0, 0, 15, SpiralVariant::kScreen, {24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spiral s([&](EffectParams& r) {
            SetField(r, "spiralFlags", c.flags);
            SetField(r, "layer1.texture", c.layer1);
            SetField(r, "layer2.texture", c.layer2);
            qvtools::SetEffectField(r, "headWidth", {0, c.headEnd, 0, 95});
            qvtools::SetEffectField(r, "tailWidth", {15, c.tailEnd, 0, 95});
        });
        s.Frames(12);
        s.task->ResolveTextures();
        EXPECT_EQ(s.task->RibbonVariant(), c.variant);
        const auto draws = Draw(s);
        ASSERT_EQ(draws.size(), c.strides.size());
        for (std::size_t k = 0; k < draws.size(); ++k) EXPECT_EQ(draws[k].stride, c.strides[k]) << k;
        const auto& last = draws.back();
        if (c.variant == SpiralVariant::kLines) {
            EXPECT_EQ(last.type, gfx::D3DPT_LINELIST);
            EXPECT_EQ(last.primitiveCount, 2u * 15u);
            EXPECT_EQ(last.vertices.size(), 96u * 16u);
        } else {
            EXPECT_EQ(last.type, gfx::D3DPT_TRIANGLELIST);
            EXPECT_EQ(last.primitiveCount, 2u * 15u * 4u);
        }
        if (c.variant == SpiralVariant::kDistortion) {
            EXPECT_TRUE(s.task->UsesScreenCopy());
            EXPECT_EQ(last.vertexShader,
                      DeviceId(Kv::sEffect::Instance()->Program(Kv::kEffectProgramScreenCopy)->vertex.data->shader));
        }
    }
}

TEST_F(SpiralTest, TextureCoordinates) {
    // Textured ribbon: U by travelled distance x 0.01 x U scale, or 1 / L per point with flag
    // 0x20; V 0 at the - edge, the V scale at the + edge, half at the centre (flag 0x40: the
    // width's share).
    for (std::uint32_t flags : {0u, std::uint32_t{Kv::kSpiralStretchedU}, std::uint32_t{Kv::kSpiralWidthV}}) {
        SCOPED_TRACE(flags);
        Spiral s([&](EffectParams& r) {
            Upright(r);
            SetField(r, "poolSize", 1);
            SetField(r, "spiralFlags", flags);
            SetField(r, "layer1.texture", 7);
            SetField(r, "layer1.scaleU", 2);
            SetField(r, "layer1.scaleV", 3);
        });
        s.Frames(6);
        const cEftSpiralPrim& p = s.task->pool[0];
        const auto draws = Draw(s);
        ASSERT_EQ(draws.size(), 1u);
        const auto vs = DecodePlain(draws[0]);
        float u = p.layers[0].u;
        for (int i = 0; i < 6; ++i) {
            if (i > 0)
                u += 2 * (flags == Kv::kSpiralStretchedU ? 1.0f / 6.0f
                                                         : 0.01f * Kv::Vec3Distance(p.Position(i), p.Position(i - 1)));
            const float full = flags == Kv::kSpiralWidthV ? p.Width(i) * 0.01f * 3 : 3.0f;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(vs[3 * i + k].more[0], u, 1e-4) << i;
            EXPECT_NEAR(vs[3 * i].more[1], p.layers[0].v + full / 2, 1e-5) << i;
            EXPECT_NEAR(vs[3 * i + 1].more[1], p.layers[0].v + full, 1e-5) << i;
            EXPECT_NEAR(vs[3 * i + 2].more[1], p.layers[0].v, 1e-5) << i;
        }
    }
}

}  // namespace
}  // namespace qvtest
