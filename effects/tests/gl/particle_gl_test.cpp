// The PARTICLE kind on the GL back end (llvmpipe through SDL's offscreen driver), through the
// effect manager, the draw list, the task's render step and its writer jobs, with a camera looking
// down the world's Y axis at one world unit a pixel: a camera-facing quad's extent and colour at
// sample pixels, a textured quad drawn upright (texture row 0 at the top, column 0 at the left),
// and the cell path's blend of the current and the next cell by the cell clock. Without a GL
// context the tests skip, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "effects/graphics/tests/gl/rgba.h"
#include "effects/kinds/particle.h"
#include "effects/tests/gl/top_down_rig.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kTextureId = 7;
// The quadrant texture: top-left, top-right, bottom-left, bottom-right.
constexpr std::uint32_t kQuadrants[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};

Rgba Mix(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

class ParticleGlTest : public TopDownGlTest {
protected:
    // Requests one particle at the origin that neither moves nor changes size, half-extents
    // halfWidth x halfHeight, through the effect manager.
    void Request(float halfWidth, float halfHeight, std::uint32_t colour,
                 const std::function<void(Kv::EffectParams&)>& more) {
        auto resource = MakeEffect([&](qvtools::EffectFile& f) {
            Kv::EffectParams& r = f.Add("PARTICLE")->record;
            SetField(r, "direction", 1);
            SetField(r, "speedBirth", 0);
            SetField(r, "blendMode", 0);
            SetField(r, "fadeIn", 0);
            SetField(r, "hold", -1);
            for (const char* w : {"widthBirth", "widthMiddle", "widthDeath"}) SetField(r, w, halfWidth);
            for (const char* h : {"heightBirth", "heightMiddle", "heightDeath"}) SetField(r, h, halfHeight);
            for (const char* c : {"colourBirth", "colourMiddle", "colourDeath"}) SetField(r, c, colour);
            if (more) more(r);
        });
        group_ = Kv::sEffect::Instance()->req(resource, {});
        ASSERT_NE(group_, nullptr);
        ASSERT_NE(dynamic_cast<Kv::tEftParticle*>(group_->tasks[0]), nullptr);
    }
    // Runs frames, then draws the draw list on a cleared target.
    ZQ4::testing::Pixels DrawAfter(int frames) {
        library_.Frames(frames);
        if (group_) {
            const auto* task = static_cast<Kv::tEftParticle*>(group_->tasks[0]);
            EXPECT_LT(Kv::Vec3Length(task->pool[0].position), 1e-4f);
        }
        EXPECT_EQ(RecordedDraws().size(), 1u);
        return Render([&] { library_.Render(); });
    }
    ZQ4::testing::Pixels Draw(float halfWidth, float halfHeight, std::uint32_t colour,
                              const std::function<void(Kv::EffectParams&)>& more) {
        Request(halfWidth, halfHeight, colour, more);
        return DrawAfter(1);
    }

    Kv::cEftGroup* group_ = nullptr;
};

TEST_F(ParticleGlTest, CameraFacingQuadCoversItsExtentInItsColour) {
    if (!device_) return;
    // 16 pixels wide (x 8 to 24), 8 high (y 12 to 20).
    const ZQ4::testing::Pixels p = Draw(8, 4, 0xFF804020u, nullptr);
    for (auto [x, y] : {std::pair{16, 16}, {8, 16}, {23, 16}, {16, 12}, {16, 19}, {8, 12}, {23, 19}}) {
        SCOPED_TRACE(testing::Message() << "inside " << x << "," << y);
        EXPECT_TRUE(ZQ4::testing::Near(p.At(x, y), 0xFF804020u, 2)) << std::hex << p.At(x, y);
    }
    for (auto [x, y] : {std::pair{7, 16}, {24, 16}, {16, 11}, {16, 20}, {1, 1}}) {
        SCOPED_TRACE(testing::Message() << "outside " << x << "," << y);
        EXPECT_EQ(p.At(x, y), kClear);
    }
}

TEST_F(ParticleGlTest, TexturedQuadIsUpright) {
    if (!device_) return;
    // 4 x 4 texels in uniform 2 x 2 quadrants, so filtering inside a quadrant keeps its colour.
    SetTexture(kTextureId, 4, 4, [](int x, int y) { return kQuadrants[(y / 2) * 2 + x / 2]; });
    // 16 x 16 pixels (8 to 24 both ways), the whole texture once.
    const ZQ4::testing::Pixels p = Draw(8, 8, 0xFFFFFFFFu, [](Kv::EffectParams& r) {
        SetField(r, "layer1.texture", kTextureId);
        SetField(r, "layer1.startU", 0);
        SetField(r, "layer1.startV", 0);
        SetField(r, "layer1.scaleU", 1);
        SetField(r, "layer1.scaleV", 1);
    });
    const std::pair<int, int> centres[4] = {{12, 12}, {20, 12}, {12, 20}, {20, 20}};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(testing::Message() << "quadrant " << q);
        EXPECT_TRUE(ZQ4::testing::Near(p.At(centres[q].first, centres[q].second), kQuadrants[q], 2))
            << std::hex << p.At(centres[q].first, centres[q].second);
    }
    EXPECT_EQ(p.At(4, 16), kClear);
}

TEST_F(ParticleGlTest, CellPathBlendsCurrentAndNextCellByTheClock) {
    if (!device_) return;
    // Two cells side by side, four uniform texels each; two frames a cell, looping.
    constexpr std::uint32_t kCells[2] = {0xFF20C060u, 0xFFE04010u};
    SetTexture(kTextureId, 8, 1, [&](int x, int) { return kCells[x / 4]; });
    const auto cells = [](Kv::EffectParams& r) {
        SetField(r, "layer1.texture", kTextureId);
        SetField(r, "layer1.cellMode", 2);
        SetField(r, "layer1.columns", 2);
        SetField(r, "layer1.rows", 1);
        SetField(r, "layer1.framesPerCell", 2);
        SetField(r, "layer1.startU", 0);
        SetField(r, "layer1.startV", 0);
        SetField(r, "layer1.scaleU", 0.5);
        SetField(r, "layer1.scaleV", 1);
    };
    // After one frame: cell 0 and cell 1 half and half; after two: cell 1 alone.
    struct Case {
        int frames;
        Rgba expected;
    } cases[] = {{1, Mix(FromArgb(kCells[0]), FromArgb(kCells[1]), 0.5f)}, {2, FromArgb(kCells[1])}};
    Request(8, 8, 0xFFFFFFFFu, cells);
    int done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const ZQ4::testing::Pixels p = DrawAfter(c.frames - done);
        done = c.frames;
        for (auto [x, y] : {std::pair{16, 16}, {13, 13}, {19, 19}})
            EXPECT_TRUE(ZQ4::testing::Near(p.At(x, y), ToArgb(c.expected), 2)) << std::hex << p.At(x, y);
        EXPECT_EQ(p.At(4, 16), kClear);
    }
}

// A texture id the hook has no texture for (not loaded) draws the particle in its own colour, on
// every path that would have used it.
TEST_F(ParticleGlTest, MissingTextureDrawsTheParticleInItsColour) {
    if (!device_) return;
    constexpr std::uint32_t kMissing = 9;
    struct Case {
        const char* name;
        std::function<void(Kv::EffectParams&)> fields;
    } cases[] = {
        {"first layer", [](Kv::EffectParams& r) { SetField(r, "layer1.texture", kMissing); }},
        {"cells", [](Kv::EffectParams& r) {
             SetField(r, "layer1.texture", kMissing);
             SetField(r, "layer1.cellMode", 2);
             SetField(r, "layer1.columns", 2);
         }},
        {"second layer", [](Kv::EffectParams& r) { SetField(r, "layer2.texture", kMissing); }},
        {"third layer", [](Kv::EffectParams& r) { SetField(r, "layer3.texture", kMissing); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZQ4::testing::Pixels p = Draw(8, 4, 0xFF804020u, c.fields);
        group_->Kill();
        library_.Frames(2);
        for (auto [x, y] : {std::pair{16, 16}, {9, 13}, {22, 19}})
            EXPECT_TRUE(ZQ4::testing::Near(p.At(x, y), 0xFF804020u, 2)) << std::hex << p.At(x, y);
        EXPECT_EQ(p.At(16, 21), kClear);
    }
}

}  // namespace
}  // namespace qvtest
