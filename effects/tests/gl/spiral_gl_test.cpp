// The spiral trail on the GL back end with a camera looking down the orbit's axis: the ribbon
// covers the circle along its trail points and leaves the centre and the arc not yet travelled.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/kinds/spiral.h"
#include "effects/tests/gl/top_down_rig.h"
#include "effects/tests/gl/white_orbit.h"
#include "effects/tests/kind_rig.h"

namespace qvtest {
namespace {

using SpiralGlTest = TopDownGlTest;

TEST_F(SpiralGlTest, RibbonAlongItsTrail) {
    if (!device_) return;
    // After 20 frames at 20 degrees a frame the 16 points cover 300 degrees.
    SoloTask<Kv::tEftSpiral, 4> spiral(WhiteOrbit);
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
