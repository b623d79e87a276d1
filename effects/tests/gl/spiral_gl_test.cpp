// The spiral trail on the GL back end with a camera looking down the orbit's axis: the ribbon
// covers the circle along its trail points and leaves the centre and the arc not yet travelled.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/kinds/spiral.h"
#include "effects/tests/gl/top_down_rig.h"
#include "effects/tests/kind_rig.h"

namespace qvtest {
namespace {

using SpiralGlTest = TopDownGlTest;

TEST_F(SpiralGlTest, RibbonAlongItsTrail) {
    if (!device_) return;
    // One primitive orbiting the world's Y axis at radius 10, 20 degrees a frame: its 16 points
    // cover 300 degrees. The ribbon spans the radius (orientation 2), 3 units each side, white.
    SoloTask<Kv::tEftSpiral, 4> spiral([](Kv::EffectParams& r) {
        qvtools::SetEffectField(r, "instanceRotationMin", {90, 0, 0});
        qvtools::SetEffectField(r, "instanceRotationMax", {90, 0, 0});
        qvtools::SetEffectField(r, "orbitRadius", {10, 10, 0, 95});
        qvtools::SetEffectField(r, "headWidth", {3, 3, 0, 95});
        qvtools::SetEffectField(r, "tailWidth", {3, 3, 0, 95});
        SetField(r, "angularSpeedMin", 20);
        SetField(r, "angularSpeedMax", 20);
        SetField(r, "orientation", 2);
        SetField(r, "emissionPeriod", -1);
        SetField(r, "intervalMin", 200);
        SetField(r, "intervalMax", 200);
        SetField(r, "fadeIn", 0);
        SetField(r, "hold", -1);
        SetField(r, "blendMode", 0);
        for (const char* field : {"centreColourHead", "centreColourTail", "edgeColourHead", "edgeColourTail"})
            SetField(r, field, 0xFFFFFFFFu);
    });
    spiral.Frames(20);
    const Kv::cEftSpiralPrim& p = spiral.task->pool[0];
    ASSERT_FALSE(p.IsFree());
    ASSERT_NEAR(std::fabs(p.axis.y), 1.0f, 1e-4);
    const ZQ4::testing::Pixels pixels = Render([&] { spiral.task->OnDraw(); });
    // The ribbon ends at the head and the tail point: the points between lie inside it.
    for (int i = 1; i < 15; ++i) {
        const Kv::Vec3 at = p.Position(i);
        SCOPED_TRACE(testing::Message() << "point " << i << " at " << at.x << "," << at.z);
        EXPECT_NEAR(std::hypot(at.x, at.z), 10.0f, 1e-3);
        EXPECT_EQ(pixels.At(PixelX(at.x), PixelY(at.z)), 0xFFFFFFFFu);
    }
    // The 60 degrees between head and tail and the centre stay clear.
    const Kv::Vec3 gap = Kv::Vec3Normalize(p.Position(0) + p.Position(15)) * 10.0f;
    EXPECT_EQ(pixels.At(PixelX(gap.x), PixelY(gap.z)), kClear);
    EXPECT_EQ(pixels.At(16, 16), kClear);
}

}  // namespace
}  // namespace qvtest
