// The shine on the GL back end with a camera looking down on the world's XZ plane: the glow's
// opaque centre falling to a clear rim and the untouched outside.
#include <gtest/gtest.h>

#include "effects/kinds/shine.h"
#include "effects/tests/gl/top_down_rig.h"
#include "effects/tests/kind_rig.h"

namespace qvtest {
namespace {

using ShineGlTest = TopDownGlTest;

TEST_F(ShineGlTest, CentreOpaqueRimClear) {
    if (!device_) return;
    // Plane 2 (the world's XZ plane) and the camera-facing plane 0: a disc of radius 12 at the
    // origin, white from an opaque centre to a clear rim.
    for (int plane : {2, 0}) {
        SCOPED_TRACE(plane);
        SoloTask<Kv::tEftShine, 2> shine([&](Kv::EffectParams& r) {
            SetField(r, "plane", plane);
            SetField(r, "rimCount", 32);
            SetField(r, "radiusStart", 12);
            SetField(r, "radiusEnd", 12);
            SetField(r, "fadeIn", 0);
            SetField(r, "hold", -1);
            SetField(r, "blendMode", 0);
        });
        shine.Updates(1);
        const ZQ4::testing::Pixels p = Render([&] { shine.task->OnDraw(); });
        EXPECT_GE(Alpha(p.At(16, 16)), 245);
        EXPECT_EQ(p.At(16, 16) & 0xFFFFFFu, 0xFFFFFFu);
        // Alpha 255 x (1 - r / 12) along the radius (the rim polygon is within 0.5% of the circle).
        for (auto [x, y] : {std::pair{22, 16}, {10, 16}, {16, 22}, {16, 10}}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_NEAR(Alpha(p.At(x, y)), 255.0f * (1 - 6.0f / 12), 6);
        }
        EXPECT_LE(Alpha(p.At(27, 16)), 25);
        EXPECT_EQ(p.At(29, 16), kClear);
        EXPECT_EQ(p.At(2, 2), kClear);
    }
}

}  // namespace
}  // namespace qvtest
