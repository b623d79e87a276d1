// The shine kind on the recording device with the library started: the kind row and strip table,
// the fan (planes, colours, radius over the life), the flicker modes and the screen fan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/kinds/kind_draw.h"
#include "effects/kinds/kind_table.h"
#include "effects/kinds/shine.h"
#include "effects/tests/effect_harness.h"
#include "effects/tests/kind_rig.h"
#include "effects/values/matrix.h"

namespace qvtest {
namespace {

using Kv::EffectParams;
using Kv::tEftShine;
using Kv::Vec3;
using Shine = SoloTask<tEftShine, 2>;

class ShineTest : public EffectLibraryFixture {
protected:
    // Draws the task once; the draws it recorded.
    std::vector<gfx::recording::DrawRecord> Draw(Shine& shine) {
        recorder_->Clear();
        shine.task->OnDraw();
        return recorder_->Draws();
    }
    static Vec3 At(const PlainVertex& v) { return {v.x, v.y, v.z}; }
};

TEST_F(ShineTest, KindRowAndStripTable) {
    EffectParams record = Kv::CreateEffectParams(2);
    Kv::cEftGroup group(1, nullptr);
    std::unique_ptr<Kv::tEftBase> task(Kv::CreateEffectTask(&record, &group));
    ASSERT_NE(dynamic_cast<tEftShine*>(task.get()), nullptr);
    EXPECT_EQ(task->GetKind(), 2);
    EXPECT_EQ(task->GetParams(), &record);
    EXPECT_EQ(static_cast<tEftShine*>(task.get())->stripIndexCount, 32);
    const std::uint16_t* indices = Kv::ShineIndices();
    ASSERT_NE(indices, nullptr);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(indices[2 * k], 0);
        EXPECT_EQ(indices[2 * k + 1], k + 1);
    }
}

TEST_F(ShineTest, DefaultDiscFacesTheCamera) {
    Shine shine;
    shine.Updates(25);  // holding: fade factor 1
    const auto draws = Draw(shine);
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(d.primitiveCount, 30u);  // 15 sectors, each with a degenerate triangle
    EXPECT_EQ(d.stride, 16u);
    const auto vs = DecodePlain(d);
    ASSERT_EQ(vs.size(), 19u);
    const Vec3 centre = At(vs[0]);
    EXPECT_EQ(vs[0].rgba[0], 255);
    EXPECT_EQ(vs[0].rgba[3], 255);  // opaque white centre
    const Vec3 view = Kv::Vec3DirectionTo(library_.Camera()->eye, library_.Camera()->target);
    for (int i = 1; i <= 16; ++i) {
        EXPECT_EQ(vs[i].rgba[3], 0) << i;  // transparent rim
        const Vec3 d = At(vs[i]) - centre;
        EXPECT_NEAR(Kv::Vec3Length(d), 100.0f, 1e-3) << i;
        EXPECT_NEAR(Kv::Vec3Dot(d, view), 0.0f, 1e-3) << i;  // in the camera's plane
    }
    EXPECT_NEAR(Kv::Vec3Distance(At(vs[1]), At(vs[16])), 0.0f, 1e-3);  // the fan closes
    // Rim 1 at angle 0 lies along the camera's up row.
    const Vec3 up = Kv::MatrixRow(library_.Camera()->CameraMatrix(), 1);
    EXPECT_NEAR(Kv::Vec3Distance(At(vs[1]) - centre, up * 100.0f), 0.0f, 1e-3);
}

TEST_F(ShineTest, PlanesAndScales) {
    // Rim 1 (angle 0) and rim 5 (angle 90 with 17 rim vertices) in the world matrix's axes; sine
    // scale 2 and cosine scale 3 on radius 10.
    struct Case {
        int plane;
        Vec3 angle0, angle90;
    } cases[] = {
        {1, {0, 30, 0}, {20, 0, 0}}, {2, {0, 0, 30}, {20, 0, 0}}, {3, {30, 0, 0}, {0, 20, 0}},
        {4, {0, 0, 30}, {0, 20, 0}}, {5, {30, 0, 0}, {0, 0, 20}}, {6, {0, 30, 0}, {0, 0, 20}},
        {7, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plane " << c.plane);
        Shine shine([&](EffectParams& r) {
            SetField(r, "plane", c.plane);
            SetField(r, "rimCount", 17);
            SetField(r, "radiusStart", 10);
            SetField(r, "radiusEnd", 10);
            qvtools::SetEffectField(r, "sineScale", {2, 2, 0, 95});
            qvtools::SetEffectField(r, "cosineScale", {3, 3, 0, 95});
        });
        shine.Updates(25);
        const auto draws = Draw(shine);
        ASSERT_EQ(draws.size(), 1u);
        const auto vs = DecodePlain(draws[0]);
        const Vec3 d0 = At(vs[1]) - At(vs[0]), d90 = At(vs[5]) - At(vs[0]);
        EXPECT_NEAR(Kv::Vec3Distance(d0, c.angle0), 0.0f, 1e-4);
        EXPECT_NEAR(Kv::Vec3Distance(d90, c.angle90), 0.0f, 1e-4);
    }
}

TEST_F(ShineTest, RadiusOverTheLife) {
    // 60 frames of life; a finite hold moves linearly whatever the curve, an endless one keeps the
    // start; the group's size scale multiplies.
    Shine finite([](EffectParams& r) {
        SetField(r, "radiusStart", 10);
        SetField(r, "radiusEnd", 70);
        SetField(r, "colourCurve", 2);
    });
    finite.Updates(30);
    EXPECT_FLOAT_EQ(finite.task->Radius(), 10.0f + 60.0f * finite.task->phaseTime / 60.0f);
    EXPECT_FLOAT_EQ(finite.task->phaseTime, 30.0f);
    Shine endless([](EffectParams& r) {
        SetField(r, "radiusStart", 10);
        SetField(r, "radiusEnd", 70);
        SetField(r, "hold", -1);
    });
    endless.Updates(30);
    EXPECT_FLOAT_EQ(endless.task->Radius(), 10.0f);
    Shine sized([](EffectParams& r) { SetField(r, "radiusStart", 10), SetField(r, "hold", -1); },
                [](auto& h) {
                    const float scale = 2.5f;
                    std::memcpy(&h[16], &scale, 4);
                });
    EXPECT_FLOAT_EQ(sized.task->Radius(), 25.0f);
}

TEST_F(ShineTest, FlickerModes) {
    // Mode 1, depth 100, period 30: 0 up to 1 over 31 updates, 1 down to 0 over the next 31.
    Shine swing([](EffectParams& r) { SetField(r, "flickerMode", 1); });
    std::vector<float> seen;
    for (int i = 0; i < 64; ++i) {
        swing.Updates(1);
        seen.push_back(swing.task->brightness);
    }
    for (int i = 0; i <= 30; ++i) EXPECT_NEAR(seen[i], i / 30.0f, 1e-5) << i;
    for (int i = 0; i <= 30; ++i) EXPECT_NEAR(seen[31 + i], 1.0f - i / 30.0f, 1e-5) << i;
    EXPECT_NEAR(seen[62], 0.0f, 1e-5);  // the low end shown twice
    EXPECT_NEAR(seen[63], 1.0f / 30.0f, 1e-5);

    // Mode 2: 0 up to 1, then 1/30 up to 1 every 30 updates.
    Shine rising([](EffectParams& r) { SetField(r, "flickerMode", 2); });
    seen.clear();
    for (int i = 0; i < 62; ++i) {
        rising.Updates(1);
        seen.push_back(rising.task->brightness);
    }
    for (int i = 0; i <= 30; ++i) EXPECT_NEAR(seen[i], i / 30.0f, 1e-5) << i;
    for (int i = 0; i < 30; ++i) EXPECT_NEAR(seen[31 + i], (i + 1) / 30.0f, 1e-5) << i;

    // Depth 0: no flicker; mode 3 with depth 50: a new factor in [0.5, 1] each frame.
    Shine steady([](EffectParams& r) { SetField(r, "flickerMode", 1), SetField(r, "flickerDepth", 0); });
    steady.Updates(10);
    EXPECT_FLOAT_EQ(steady.task->brightness, 1.0f);
    Shine random([](EffectParams& r) { SetField(r, "flickerMode", 3), SetField(r, "flickerDepth", 50); });
    float low = 1, high = 0;
    for (int i = 0; i < 200; ++i) {
        random.Updates(1);
        low = std::min(low, random.task->brightness);
        high = std::max(high, random.task->brightness);
    }
    EXPECT_GE(low, 0.5f);
    EXPECT_LT(low, 0.6f);
    EXPECT_LE(high, 1.0f);
    EXPECT_GT(high, 0.9f);
    EXPECT_FLOAT_EQ(random.task->Radius(), 100.0f * random.task->brightness);
}

TEST_F(ShineTest, LayerIdPicksTheFan) {
    // Id 3 or more draws nothing; "FB" (1) draws the screen fan: 24-byte vertices whose centre UV
    // is its pixel centre and whose rim UVs are pushed out by 2 - k.
    Shine file([](EffectParams& r) { SetField(r, "layer1.texture", 3); });
    file.Updates(25);
    EXPECT_TRUE(Draw(file).empty());

    for (float k : {1.0f, 2.0f, 0.0f}) {
        SCOPED_TRACE(k);
        Shine screen([&](EffectParams& r) {
            SetField(r, "layer1.texture", 1);
            SetField(r, "layer1.value36", k);
            SetField(r, "layer1.value40", k);
        });
        screen.Updates(25);
        const auto draws = Draw(screen);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].stride, 24u);
        const auto vs = DecodePlain(draws[0]);
        const Vec3 pixel = Kv::PixelOf(At(vs[0]));
        EXPECT_NEAR(vs[0].more[0], (pixel.x + 0.5f) / 1920.0f, 1e-6);
        EXPECT_NEAR(vs[0].more[1], (pixel.y + 0.5f) / 1080.0f, 1e-6);
        const Vec3 rim = Kv::PixelOf(At(vs[3]));
        const float us = (rim.x + 0.5f) / 1920.0f, vsv = (rim.y + 0.5f) / 1080.0f;
        EXPECT_NEAR(vs[3].more[0], vs[0].more[0] + (2 - k) * (us - vs[0].more[0]), 1e-5);
        EXPECT_NEAR(vs[3].more[1], vs[0].more[1] + (2 - k) * (vsv - vs[0].more[1]), 1e-5);
    }
}

}  // namespace
}  // namespace qvtest
