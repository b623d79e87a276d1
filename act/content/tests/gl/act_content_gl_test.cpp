// Act content on llvmpipe: a new render-target buffer reads transparent black, and a queued 4 x 4
// blit into it lands texel for texel, and a sprite layout draws an image scaled and rotated
// about its centre.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/render_target.h"
#include "act/content/shape_queue.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/gl/act_gl_fixture.h"

namespace {

using namespace gfx;
using namespace gfx::test;

using acttest::FreshOnGl;
using ActContentGlTest = acttest::ActGlTest;

TEST_F(ActContentGlTest, NewBufferReadsTransparentBlackAndABlitLandsExactly) {
    auto target = FreshOnGl<Act::RenderTarget>();
    ASSERT_TRUE(target->CreateBuffer(8, 8, 21));
    ASSERT_TRUE(target->handle);
    Write(target->handle, 8, 8, std::vector<std::uint32_t>(64, 0xFFFFFFFFu));
    target->BeginDraw();  // the new buffer is cleared
    EXPECT_EQ(Texels(target->handle, 8, 8), std::vector<std::uint32_t>(64, 0u));

    auto image = FreshOnGl<Act::ImageResource>();
    image->handle = act_->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
    std::vector<std::uint32_t> source(16);
    for (std::uint32_t i = 0; i < 16; ++i) source[i] = 0xFF000000u | (i * 0x0F0D0B + 0x102030);
    Write(image->handle, 4, 4, source);

    Act::ShapeQueue queue;
    ASSERT_EQ(queue.BitBlt(2, 3, 4, 4, image.get(), 0, 0, 0, 1.0f), Act::S_OK);
    queue.Commit();
    queue.BuildSprites();
    act_->SetRenderTarget(target->handle, 0);
    act_->SetDepthState(false, false);
    act_->SetAlphaState(true, false);
    queue.Draw(0, 0);
    act_->SetRenderTarget(Act::TexturePtr(), 0);

    const auto texels = Texels(target->handle, 8, 8);
    ASSERT_EQ(texels.size(), 64u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            const std::uint32_t expected = inside ? source[(y - 3) * 4 + (x - 2)] : 0u;
            EXPECT_EQ(texels[y * 8 + x], expected) << x << "," << y;
        }
}

TEST_F(ActContentGlTest, SpriteLayoutScalesAndRotatesAboutTheCentre) {
    auto target = FreshOnGl<Act::RenderTarget>();
    ASSERT_TRUE(target->CreateBuffer(16, 16, 21));
    target->BeginDraw();
    // A 4 x 4 image in four 2 x 2 quadrants: red, green / blue, white.
    constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
    auto image = FreshOnGl<Act::ImageResource>();
    image->handle = act_->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
    std::vector<std::uint32_t> source(16);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) source[y * 4 + x] = y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
    Write(image->handle, 4, 4, source);
    image->src_width = 4;
    image->src_height = 4;

    // Layer at (4, 4); the layout scales by 2 and turns by 90 degrees about the image's centre.
    auto layer = Act::Layer::Create();
    layer->ReleaseSelfRef();
    layer->dst_x = 4;
    layer->dst_y = 4;
    layer->sampling_filter = 0;  // point
    layer->resource = image;
    auto layout = std::make_shared<Act::SpriteLayout>();
    auto* key = new Act::KeyFrame();
    key->layout = layout;
    layer->AddKeyFrame(key);
    ASSERT_EQ(layout->Attach(layer), Act::S_OK);
    layout->scale_x = layout->scale_y = 2;
    layout->roll_z = 90;
    layout->blend = 0;
    ASSERT_EQ(layout->Update(), Act::S_OK);
    act_->SetRenderTarget(target->handle, 0);
    ASSERT_EQ(layout->Draw(0, 0), Act::S_OK);
    act_->SetRenderTarget(Act::TexturePtr(), 0);

    // The image now covers (2, 2) to (10, 10), each quadrant 4 x 4, turned a quarter clockwise.
    const auto texels = Texels(target->handle, 16, 16);
    ASSERT_EQ(texels.size(), 256u);
    const struct {
        int x, y;
        std::uint32_t colour;
    } samples[] = {{3, 3, kBlue}, {8, 3, kRed}, {3, 8, kWhite}, {8, 8, kGreen}, {5, 5, kBlue}, {6, 5, kRed},
                   {1, 1, 0u},    {10, 10, 0u}, {12, 4, 0u}};
    for (const auto& s : samples) EXPECT_EQ(texels[s.y * 16 + s.x], s.colour) << s.x << "," << s.y;
}

}  // namespace
