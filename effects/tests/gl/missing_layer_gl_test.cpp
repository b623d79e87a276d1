// Layer textures on the GL back end: the spiral and the point trail with a layer's texture not
// there (not loaded) draw with the textures that were found, in the first layer's texture or,
// without it, in their vertex colour, never black; a spark, whose vertices carry the first layer
// only, draws it when a second layer's texture is there. Camera down the world's Y axis, one world
// unit a pixel. Without a GL context the tests skip, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "effects/kinds/spiral.h"
#include "effects/kinds/trail.h"
#include "effects/tests/gl/straight_spark.h"
#include "effects/tests/gl/top_down_rig.h"
#include "effects/tests/gl/white_orbit.h"
#include "effects/tests/kind_rig.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kFound = 7, kMissing = 9, kTexel = 0xFF40C080u, kWhite = 0xFFFFFFFFu;

using FieldsFn = std::function<void(Kv::EffectParams&)>;

class MissingLayerGlTest : public TopDownGlTest {
protected:
    // A white spiral ribbon, 3 units each side of a circle of radius 10 about the world's Y axis,
    // drawn on a cleared target; on its trail: the positions of points 4 and 10.
    ZQ4::testing::Pixels DrawSpiral(const FieldsFn& layers, std::vector<Kv::Vec3>& onTrail) {
        SoloTask<Kv::tEftSpiral, 4> spiral([&](Kv::EffectParams& r) {
            WhiteOrbit(r);
            layers(r);
        });
        spiral.Frames(20);
        onTrail = {spiral.task->pool[0].Position(4), spiral.task->pool[0].Position(10)};
        return Render([&] { spiral.task->OnDraw(); });
    }
    // A white point trail 3 units each side, drawn along X from -14 to 10 at z = 0.
    ZQ4::testing::Pixels DrawPointTrail(const FieldsFn& layers) {
        KindRig<Kv::tEftZanbbd, 9> trail([&](Kv::EffectParams& r) {
            SetField(r, "headWidth", 3);
            SetField(r, "tailWidth", 3);
            SetField(r, "blendMode", 0);
            SetField(r, "hold", -1);
            SetField(r, "fadeIn", 0);
            for (const char* field :
                 {"centreColourHead", "centreColourTail", "edgeColourHead", "edgeColourTail"})
                SetField(r, field, kWhite);
            layers(r);
        });
        for (int f = 0; f <= 12; ++f) {
            trail.MoveTo({-14.0f + 2.0f * f, 0, 0});
            trail.Frame();
        }
        return Render([&] { trail.task->OnDraw(); });
    }
};

TEST_F(MissingLayerGlTest, MissingLayerTexturesDrawWithTheTexturesFound) {
    if (!device_) return;
    SetUniformTexture(kFound, kTexel);
    struct Case {
        const char* name;
        std::uint32_t layer1, layer2, layer3, expected;
    } cases[] = {
        {"first layer only", kFound, 0, 0, kTexel},
        {"second layer missing", kFound, kMissing, 0, kTexel},
        {"third layer missing", kFound, 0, kMissing, kTexel},
        {"every layer missing", kMissing, kMissing, kMissing, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layers = [&c](Kv::EffectParams& r) {
            SetField(r, "layer1.texture", c.layer1);
            SetField(r, "layer2.texture", c.layer2);
            SetField(r, "layer3.texture", c.layer3);
        };
        {
            SCOPED_TRACE("spiral");
            std::vector<Kv::Vec3> onTrail;
            const ZQ4::testing::Pixels p = DrawSpiral(layers, onTrail);
            for (const Kv::Vec3& at : onTrail) {
                const std::uint32_t pixel = p.At(PixelX(at.x), PixelY(at.z));
                EXPECT_TRUE(ZQ4::testing::Near(pixel, c.expected, 2)) << std::hex << pixel;
            }
            EXPECT_EQ(p.At(16, 16), kClear);
        }
        {
            SCOPED_TRACE("point trail");
            const ZQ4::testing::Pixels p = DrawPointTrail(layers);
            for (int x : {4, 12, 20})
                EXPECT_TRUE(ZQ4::testing::Near(p.At(x, 16), c.expected, 2))
                    << x << " " << std::hex << p.At(x, 16);
            EXPECT_EQ(p.At(12, 4), kClear);
        }
    }
}

// A spark's vertices carry the first layer only: a second layer's texture, found, leaves it drawn
// in the first layer's texture (the layered program would find no input and draw nothing).
TEST_F(MissingLayerGlTest, SparkWithASecondLayerDrawsItsFirst) {
    if (!device_) return;
    constexpr std::uint32_t kSecond = 8;
    SetUniformTexture(kFound, kTexel);
    SetUniformTexture(kSecond, kWhite);
    const Kv::Color white(kWhite);
    StraightSpark spark(white, white, [](Kv::EffectParams& r) {
        SetField(r, "layer1.texture", kFound);
        SetField(r, "layer2.texture", kSecond);
    });
    ASSERT_TRUE(spark.launched);
    const ZQ4::testing::Pixels p = Render([&] { spark.task->OnDraw(); });
    for (int x : {9, 16, 26})
        EXPECT_TRUE(ZQ4::testing::Near(p.At(x, 16), kTexel, 2)) << x << " " << std::hex << p.At(x, 16);
}

}  // namespace
}  // namespace qvtest
