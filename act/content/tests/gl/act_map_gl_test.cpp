// Chip maps and meshes on llvmpipe: a 3 x 3 chip map arranged over a rectangle draws the chips
// inside it at their places, and a mesh layout draws a triangle as screen pixels and through the
// projection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "act/content/ifs_mesh_layout.h"
#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/render_target.h"
#include "act/content/tests/gl/act_gl_fixture.h"
#include "act/content/tile_resource.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/chip_writer.h"

namespace {

using ActContentGlTest = acttest::ActGlTest;
using acttest::FreshOnGl;

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

// Builds a layer at (x, y) that holds the resource and a single key frame carrying the layout. The
// self reference is dropped, so the returned pointer owns the layer.
std::shared_ptr<Act::Layer> LayerWith(const std::shared_ptr<Act::Resource>& resource,
                                      const std::shared_ptr<Act::LayerLayout>& layout, float x, float y) {
    auto layer = Act::Layer::Create();
    layer->ReleaseSelfRef();
    layer->dst_x = x;
    layer->dst_y = y;
    layer->resource = resource;
    auto* key = new Act::KeyFrame();
    key->layout = layout;
    layer->AddKeyFrame(key);
    return layer;
}

TEST_F(ActContentGlTest, ChipMapDrawsTheArrangedChips) {
    auto target = FreshOnGl<Act::RenderTarget>();
    ASSERT_TRUE(target->CreateBuffer(16, 16, 21));
    target->BeginDraw();
    // Chip 1 is the red left half of an 8 x 4 texture, chip 2 the green right half.
    qvtools::ChipFileSpec spec;
    qvtools::ChipRecordSpec red, green;
    // Chip 1 keeps the default left of 0, and chip 2 starts 4 texels to the right in the same
    // texture.
    red.chipID = 1, red.textureID = 1, red.width = 4, red.height = 4;
    green.chipID = 2, green.textureID = 1, green.left = 4, green.width = 4, green.height = 4;
    spec.chips = {red, green};
    spec.textures = {{1, "tiles.png", {}}};
    qvtest::TempDir dir;
    // The chip file is written to the temporary directory and then loaded by name relative to its
    // root.
    const auto bytes = qvtools::WriteChipFile(spec);
    dir.Write("chips.2dmc", std::string(bytes.begin(), bytes.end()));
    auto tile = FreshOnGl<Act::TileResource>();
    tile->stChipFile = "chips.2dmc";
    ASSERT_TRUE(tile->LoadChipFile(dir.Root()));
    auto texture = std::static_pointer_cast<Act::TextureResourceInfo>(tile->GetTextureInfo(1));
    // The texture handle is set directly, so the chip texels come from the writes below rather
    // than from any image file.
    texture->handle = act_->CreateTexture(8, 4, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
    std::vector<std::uint32_t> texels(32);
    // Columns 0 to 3 of each 8-texel row are red, and columns 4 to 7 are green.
    for (std::uint32_t i = 0; i < 32; ++i) texels[i] = i % 8 < 4 ? kRed : kGreen;
    Write(texture->handle, 8, 4, texels);

    // A 3 x 3 map of 4 x 4 chips alternating red and green, on a layer at (2, 2).
    auto layout = std::make_shared<Act::Map2DLayout>();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            Act::Map2DLayout::_ c;
            // A checkerboard: red chip 1 where x + y is even, green chip 2 elsewhere.
            c.chipID = (x + y) % 2 == 0 ? 1 : 2;
            c.left = 4 * x;
            c.top = 4 * y;
            layout->chips.push_back(c);
        }
    auto layer = LayerWith(tile, layout, 2, 2);
    ASSERT_EQ(layout->Attach(layer), Act::S_OK);
    ASSERT_EQ(layout->PreArrangement(), Act::S_OK);
    // The rectangle (0, 0)-(8, 8) holds the search points of the first two columns and rows.
    ASSERT_EQ(layout->Arrange(0, 0, 8, 8), Act::S_OK);
    // Two columns by two rows of chips.
    EXPECT_EQ(layout->drawables.size(), 4u);
    act_->SetRenderTarget(target->handle, 0);
    ASSERT_EQ(layout->Draw(0, 0), Act::S_OK);
    act_->SetRenderTarget(Act::TexturePtr(), 0);

    const auto out = Texels(target->handle, 16, 16);
    ASSERT_EQ(out.size(), 256u);
    const struct {
        int x, y;
        std::uint32_t colour;
    } samples[] = {{2, 2, kRed},  {5, 2, kRed},  {6, 3, kGreen}, {9, 5, kGreen}, {3, 7, kGreen},
                   {7, 9, kRed},  {1, 1, 0u},    {11, 3, 0u},    {3, 11, 0u},    {10, 10, 0u}};
    for (const auto& s : samples) EXPECT_EQ(out[s.y * 16 + s.x], s.colour) << s.x << "," << s.y;
}

TEST_F(ActContentGlTest, MeshLayoutDrawsATriangleInBothVertexForms) {
    auto image = FreshOnGl<Act::ImageResource>();
    image->handle = act_->CreateTexture(2, 2, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
    Write(image->handle, 2, 2, std::vector<std::uint32_t>(4, kBlue));
    for (const bool rhw : {true, false}) {
        SCOPED_TRACE(rhw);
        auto target = FreshOnGl<Act::RenderTarget>();
        ASSERT_TRUE(target->CreateBuffer(16, 16, 21));
        target->BeginDraw();
        auto layout = std::make_shared<Act::IFSMeshLayout>();
        // Screen pixels move with the layer; projected positions are drawn where they are.
        auto layer = LayerWith(image, layout, rhw ? 4.0f : 0.0f, rhw ? 4.0f : 0.0f);
        ASSERT_EQ(layout->Attach(layer), Act::S_OK);
        ASSERT_TRUE(layout->Resize(3, 3));
        layout->positions = {{0, 0, 0.5f}, {8, 0, 0.5f}, {0, 8, 0.5f}};
        layout->indices = {0, 1, 2};
        layout->texCoords = {{0, 0}, {1, 0}, {0, 1}};
        layout->use_rhw = rhw;
        ASSERT_EQ(layout->Update(), Act::S_OK);
        act_->SetRenderTarget(target->handle, 0);
        // Maps x to 2x / 16 - 1 and y to 1 - 2y / 16: pixel 8 lands on 0 and pixel 16 on the far
        // edge, with y flipped.
        gfx::D3DMATRIX pixels{};  // act pixels to clip space over the 16 x 16 target
        pixels.m[0][0] = 2.0f / 16;
        pixels.m[1][1] = -2.0f / 16;
        pixels.m[2][2] = 1;
        pixels.m[3][0] = -1;
        pixels.m[3][1] = 1;
        pixels.m[3][3] = 1;
        auto* g3 = dynamic_cast<Act::IGraphics3D*>(act_.get());
        ASSERT_NE(g3, nullptr);
        // Identity view and world matrices leave the projection as the only transform.
        const gfx::D3DMATRIX identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        g3->SetView(identity);
        g3->SetWorld(identity);
        g3->SetProjection(pixels);
        ASSERT_EQ(layout->Draw(0, 0), Act::S_OK);
        act_->SetRenderTarget(Act::TexturePtr(), 0);
        const auto out = Texels(target->handle, 16, 16);
        ASSERT_EQ(out.size(), 256u);
        // All samples are shifted by the same offset that the rhw case gives the layer.
        const int o = rhw ? 4 : 0;
        // (1, 1) and (4, 2) satisfy x + y < 8, so they lie inside the triangle with corners (0,
        // 0), (8, 0) and (0, 8).
        EXPECT_EQ(out[(o + 1) * 16 + o + 1], kBlue);
        EXPECT_EQ(out[(o + 2) * 16 + o + 4], kBlue);
        EXPECT_EQ(out[(o + 7) * 16 + o + 7], 0u);  // beyond the hypotenuse
        EXPECT_EQ(out[15 * 16 + 15], 0u);
    }
}

}  // namespace
