// The ring on the GL back end with a camera looking down on the ring's plane: the default band's
// alpha at sample pixels (opaque middle line, clear edges and hole), the exponent squaring every
// channel, every ring program in each of its six variants against its formula, the lens factors
// of the screen modes, the mask threshold of the layered modes and the refraction displacement.
// Without a GL context the tests skip, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "effects/graphics/tests/gl/rgba.h"
#include "effects/kinds/ring.h"
#include "effects/tests/gl/top_down_rig.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kLayerId = 77, kMaskId = 78;
constexpr std::uint32_t kFlat = 0xFFC0A080u;
// A blend mode of each variant.
constexpr int kModeOfVariant[Bramix::kVariantCount] = {0, 1, 7, 5, 6, 8};
// Red and green grow by 8 a texel from 4, so a sample shows where it was taken.
std::uint32_t Gradient(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(8 * x + 4) << 16 | static_cast<std::uint32_t>(8 * y + 4) << 8;
}

class RingGlTest : public TopDownGlTest {
protected:
    // A ring of radii 4 to 12 (middle line at 8) at the origin, fully faded in, drawn once on a
    // cleared target.
    ZQ4::testing::Pixels Draw(const std::function<void(Kv::EffectParams&)>& more) {
        Kv::EffectParams record = Kv::CreateEffectParams(3);
        qvtools::SetEffectField(record, "innerRadius", {4, 4, 0, 95});
        qvtools::SetEffectField(record, "outerRadius", {12, 12, 0, 95});
        SetField(record, "fadeIn", 0);
        SetField(record, "hold", -1);
        SetField(record, "blendMode", 0);
        if (more) more(record);
        Kv::cEftGroup group(1, nullptr);
        Kv::tEftRing ring(&record, &group);
        ring.Init();
        ring.SetStep(1.0f);
        ring.Update();
        return Render([&] { ring.OnDraw(); });
    }
    // Every row of the band opaque white, so a textured mode shows its texture.
    static void White(Kv::EffectParams& r) {
        for (const char* field : {"innerColourStart", "innerColourEnd", "middleColourStart", "middleColourEnd",
                                  "outerColourStart", "outerColourEnd"})
            SetField(r, field, 0xFFFFFFFFu);
    }
};

TEST_F(RingGlTest, DefaultBandIsOpaqueInTheMiddleAndClearAtTheEdges) {
    if (!device_) return;
    const ZQ4::testing::Pixels p = Draw(nullptr);
    // The middle line (radius 8) on four sides, nearly opaque white.
    for (auto [x, y] : {std::pair{24, 16}, {8, 16}, {16, 8}, {16, 24}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_GE(Alpha(p.At(x, y)), 200);
        EXPECT_EQ(p.At(x, y) & 0xFFFFFFu, 0xFFFFFFu);
    }
    // Toward the inner edge the alpha falls; the hole and the outside keep the clear colour.
    EXPECT_GT(Alpha(p.At(21, 16)), 20);
    EXPECT_LT(Alpha(p.At(21, 16)), 160);
    EXPECT_EQ(p.At(16, 16), kClear);
    EXPECT_EQ(p.At(30, 16), kClear);
    EXPECT_EQ(p.At(1, 1), kClear);
}

TEST_F(RingGlTest, ExponentSquaresEveryChannel) {
    if (!device_) return;
    for (float exponent : {1.0f, 2.0f}) {
        SCOPED_TRACE(exponent);
        const ZQ4::testing::Pixels p = Draw([&](Kv::EffectParams& r) {
            SetField(r, "colourExponent", exponent);
            SetField(r, "middleColourStart", 0xC0804020u);
            SetField(r, "middleColourEnd", 0xC0804020u);
            SetField(r, "innerColourStart", 0xC0804020u);
            SetField(r, "innerColourEnd", 0xC0804020u);
            SetField(r, "outerColourStart", 0xC0804020u);
            SetField(r, "outerColourEnd", 0xC0804020u);
        });
        const Rgba k = FromArgb(0xC0804020u);
        const Rgba want = exponent == 1.0f ? k : Mul(k, k);
        EXPECT_TRUE(ZQ4::testing::Near(p.At(24, 16), ToArgb(want), 2));
    }
}

TEST_F(RingGlTest, EveryProgramInEveryVariantAgainstItsFormula) {
    if (!device_) return;
    // A program that does not compile draws nothing. One colour on every row and one flat texture
    // for every id, the screen textures included: at the middle line each mode's
    // core colour (vertex colour; texture x vertex colour; the refraction's scene x (1 + a x
    // (rgb - 1))) through the variant's adaptation.
    for (std::uint32_t id : {0u, 1u, 2u, kLayerId, kMaskId}) SetUniformTexture(id, kFlat);
    constexpr std::uint32_t kColour = 0x80C08040u;
    struct Mode {
        std::uint32_t layer1, layer2, flags;
    } modes[] = {
        {0, 0, 0}, {kLayerId, 0, 0}, {kLayerId, kMaskId, 0}, {1, 0, 0}, {kLayerId, 0, Kv::kRingRefraction},
    };
    for (int pair = 0; pair < 5; ++pair)
        for (std::uint32_t billboard : {0u, std::uint32_t{Kv::kRingBillboard}})
            for (int variant = 0; variant < Bramix::kVariantCount; ++variant) {
                SCOPED_TRACE(testing::Message() << "mode " << 2 * pair + (billboard ? 1 : 0) << " variant " << variant);
                const Mode& m = modes[pair];
                const ZQ4::testing::Pixels p = Draw([&](Kv::EffectParams& r) {
                    for (const char* field : {"innerColourStart", "innerColourEnd", "middleColourStart",
                                              "middleColourEnd", "outerColourStart", "outerColourEnd"})
                        SetField(r, field, kColour);
                    SetField(r, "layer1.texture", m.layer1);
                    SetField(r, "layer2.texture", m.layer2);
                    SetField(r, "ringFlags", m.flags | billboard);
                    SetField(r, "blendMode", kModeOfVariant[variant]);
                });
                Rgba d = FromArgb(kColour);
                if (variant == 5) d = {d.r * d.a, d.g * d.a, d.b * d.a, d.a};
                const Rgba t = FromArgb(kFlat);  // alpha 1: variant 1 never discards
                Rgba k = d;
                if (pair == 4) {
                    k = {t.r * (1 + d.a * (d.r - 1)), t.g * (1 + d.a * (d.g - 1)), t.b * (1 + d.a * (d.b - 1)), t.a};
                } else if (pair > 0) {
                    k = Mul(t, d);
                }
                if (variant == 2) k = {k.r * k.a, k.g * k.a, k.b * k.a, k.a};
                if (variant == 3) k = {1 + k.a * (k.r - 1), 1 + k.a * (k.g - 1), 1 + k.a * (k.b - 1), k.a};
                if (variant == 4)
                    k = {0.5f + k.a * (k.r - 0.5f), 0.5f + k.a * (k.g - 0.5f), 0.5f + k.a * (k.b - 0.5f), k.a};
                EXPECT_TRUE(ZQ4::testing::Near(p.At(24, 16), ToArgb(k), 3));
                EXPECT_EQ(p.At(16, 16), kClear);  // the hole
            }
}

TEST_F(RingGlTest, LensFactorsMoveTheScreenSample) {
    if (!device_) return;
    // Mode 6 ("FB") and its billboard mode 7 over a gradient screen whose value is 256 x the
    // sample coordinate: factor 1 samples the pixel's own place, 0 twice its distance from the
    // ring's centre (the target's middle), 2 the centre only. Pixel x samples at x / 32: the
    // half-pixel offset is that of the 1920-wide screen, not of this target.
    SetTexture(1, kSize, kSize, Gradient);
    struct Case {
        float lens;
        int x, y;
        int red, green;  // at pixel (x, y)
    } cases[] = {
        {1, 22, 16, 8 * 22, 8 * 16},         {1, 16, 21, 8 * 16, 8 * 21},
        {0, 20, 16, 16 * 20 - 128, 8 * 16},  {0, 16, 11, 8 * 16, 16 * 11 - 128},
        {2, 22, 16, 128, 128},               {2, 9, 16, 128, 128},
    };
    for (std::uint32_t billboard : {0u, std::uint32_t{Kv::kRingBillboard}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "lens " << c.lens << " at " << c.x << "," << c.y << " flags " << billboard);
            const ZQ4::testing::Pixels p = Draw([&](Kv::EffectParams& r) {
                White(r);
                SetField(r, "layer1.texture", 1);
                SetField(r, "layer1.value36", c.lens);
                SetField(r, "layer1.value40", c.lens);
                SetField(r, "ringFlags", billboard);
            });
            EXPECT_NEAR(Red(p.At(c.x, c.y)), c.red, 3);
            EXPECT_NEAR(Green(p.At(c.x, c.y)), c.green, 3);
        }
}

TEST_F(RingGlTest, MaskThresholdFollowsTheSecondLayerBlend) {
    if (!device_) return;
    // Modes 4 and 5: alpha x smoothstep of (mask red + c9.w - 0.46) x 12.5, so a mask red of
    // 0.46 - c9.w hides the band and 0.08 more shows it whole.
    SetUniformTexture(kLayerId, kFlat);
    struct Case {
        int blendByte;     // layer-2 blend value = byte / 127
        float maskRed;     // before c9.w is taken off
        bool shown;
    } cases[] = {{0, 0.455f, false}, {0, 0.545f, true}, {0, 0.50f, true}, {25, 0.455f, false}, {25, 0.545f, true}};
    for (std::uint32_t billboard : {0u, std::uint32_t{Kv::kRingBillboard}})
        for (const Case& c : cases) {
            const float w = c.blendByte / 127.0f;
            const auto red = static_cast<std::uint32_t>(std::lround((c.maskRed - w) * 255.0f));
            SCOPED_TRACE(testing::Message() << "c9.w " << w << " mask " << red << " flags " << billboard);
            SetUniformTexture(kMaskId, 0xFF000000u | red << 16);
            const ZQ4::testing::Pixels p = Draw([&](Kv::EffectParams& r) {
                White(r);
                SetField(r, "layer1.texture", kLayerId);
                SetField(r, "layer2.texture", kMaskId);
                SetField(r, "layer2.blendStart", c.blendByte);
                SetField(r, "layer2.blendEnd", c.blendByte);
                SetField(r, "ringFlags", billboard);
            });
            const float m = std::clamp((static_cast<float>(red) / 255.0f + w - 0.46f) * 12.5f, 0.0f, 1.0f);
            const int alpha = Alpha(p.At(24, 16));
            EXPECT_NEAR(alpha, 255.0f * m * m * (3 - 2 * m), 4);
            if (c.shown) EXPECT_GE(alpha, c.maskRed == 0.50f ? 100 : 250);
            else EXPECT_LE(alpha, 2);
            EXPECT_NEAR(Red(p.At(24, 16)), 0xC0, 2);  // the base texture times white
        }
}

TEST_F(RingGlTest, RefractionDisplacesAlongTheRadius) {
    if (!device_) return;
    // Modes 8 and 9: the render surface ("RS", id 2) at the screen point + r x d x vertex alpha,
    // d being the radial direction through the clip matrix (2 / 32 per unit here). An offset red
    // of 1 moves the sample outward by 0.0625, two texels; red 0 leaves it in place (pixel x
    // samples at x / 32, as in the lens test).
    SetTexture(2, kSize, kSize, Gradient);
    for (std::uint32_t offset : {0u, 255u}) {
        SetUniformTexture(kLayerId, 0xFF000000u | offset << 16);
        const int shift = offset == 0 ? 0 : 2;
        SCOPED_TRACE(offset);
        const ZQ4::testing::Pixels p = Draw([](Kv::EffectParams& r) {
            White(r);
            SetField(r, "layer1.texture", kLayerId);
            SetField(r, "ringFlags", Kv::kRingRefraction);
        });
        EXPECT_NEAR(Red(p.At(24, 16)), 8 * (24 + shift), 3);  // right of the centre: further right
        EXPECT_NEAR(Red(p.At(7, 16)), 8 * (7 - shift), 3);    // left of it: further left
        EXPECT_NEAR(Green(p.At(24, 16)), 8 * 16, 3);
        EXPECT_EQ(p.At(16, 16), kClear);
    }
}

}  // namespace
}  // namespace qvtest
