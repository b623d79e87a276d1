// Runs of sprite quads on llvmpipe: overlapping, rotated, blended and culled quads drawn as runs
// give the same pixels, bit for bit, as the same quads drawn one by one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "act/content/quad_run.h"
#include "act/content/render_target.h"
#include "act/content/sprite.h"
#include "act/content/tests/gl/act_gl_fixture.h"

namespace {

using QuadRunGlTest = acttest::ActGlTest;
using acttest::FreshOnGl;

TEST_F(QuadRunGlTest, RunsDrawTheSamePixelsAsSingleQuads) {
    // A 4 x 4 texture of varied texels, a second one, and sprites in both with transforms that
    // give non-axis-aligned edges and overlaps.
    std::vector<Act::TexturePtr> textures;
    for (std::uint32_t t = 0; t < 2; ++t) {
        textures.push_back(act_->CreateTexture(4, 4, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1));
        std::vector<std::uint32_t> texels(16);
        for (std::uint32_t i = 0; i < 16; ++i) texels[i] = (0x40u + 12 * i) << 24 | (0x30u * t + 9 * i) << 16 | 0x8040u;
        Write(textures.back(), 4, 4, texels);
    }
    std::vector<Act::Sprite> sprites(12);
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        Act::Sprite& s = sprites[i];
        // Texture 0 for the first eight (one run), then alternating: runs of one and two.
        ASSERT_TRUE(s.SetTexture(textures[i < 8 ? 0 : i % 2], 0, 0, 4, 4, 0, 0));
        // Odd sprites mirrored: both windings, so each cull mode keeps some.
        const float sx = (3.0f + static_cast<float>(i % 3)) * (i % 2 ? -1.0f : 1.0f);
        s.Scale(sx, 2.5f, 1.0f, 2, 2, 0);
        s.Rotate(0, 0, 17.0f * static_cast<float>(i), 2, 2, 0);
        s.Translate(5.0f + 2.3f * static_cast<float>(i), 4.0f + 1.7f * static_cast<float>(i % 5), 0);
        s.SetColors(0xC0FFFFFFu, 0x80FF8040u, 0xFF40FF80u, 0x60FFFFFFu);
        s.BuildVertices(0, 0, 0);
    }
    struct Case {
        std::uint32_t cull;
        bool blend;
    } cases[] = {{1, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cull);
        std::vector<std::uint32_t> images[2];
        for (int batched = 0; batched < 2; ++batched) {
            auto target = FreshOnGl<Act::RenderTarget>();
            ASSERT_TRUE(target->CreateBuffer(48, 32, 21));
            target->BeginDraw();
            act_->SetRenderTarget(target->handle, 0);
            act_->SetDepthState(false, false);
            act_->SetAlphaState(c.blend, false);
            act_->SetBlendMode(c.blend ? 1 : 0);
            act_->SetRenderState(gfx::D3DRS_CULLMODE, c.cull);
            {
                std::unique_ptr<Act::QuadRunScope> run;
                if (batched) run = std::make_unique<Act::QuadRunScope>();
                for (Act::Sprite& s : sprites) s.Draw(0.25f, 0.5f, 0);
            }
            act_->SetRenderState(gfx::D3DRS_CULLMODE, 3);
            act_->SetRenderTarget(Act::TexturePtr(), 0);
            images[batched] = Texels(target->handle, 48, 32);
        }
        ASSERT_EQ(images[0].size(), 48u * 32u);
        std::size_t drawn = 0;
        for (std::uint32_t texel : images[0]) drawn += texel != 0;
        EXPECT_GT(drawn, 50u);
        EXPECT_EQ(images[1], images[0]);
    }
}

}  // namespace
