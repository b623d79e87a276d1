// Map2D over a real chip map on the GL back end: the act layer's chips drawn in a command slot at
// the layer's place, only those inside the map's rectangle, and scrolled with it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/main/tests/act_map_scene.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/tests/gl/scene_gl_fixture.h"

namespace Varnok {
namespace {

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;

class ActMap2DGlTest : public testing::SceneGlFixture {
protected:
    void SetUp() override {
        StartScene(64, "act map2d test");
        if (!device_) return;
        map_.emplace(device_);
        Sqrat::Table varnok(Sqrat::RootTable(game_).GetSlot("varnok"));
        RegisterMap2D(varnok);

        // Chip 1 is the red left half of a 16 x 8 texture, chip 2 the green right half.
        qvtools::ChipFileSpec spec;
        qvtools::ChipRecordSpec red, green;
        red.chipID = 1, red.textureID = 1, red.width = 8, red.height = 8;
        green.chipID = 2, green.textureID = 1, green.left = 8, green.width = 8, green.height = 8;
        spec.chips = {red, green};
        spec.textures = {{1, "tiles.png", {}}};
        map_->LoadTiles(spec, 16, 8);
        const Act::TexturePtr& texture =
            std::static_pointer_cast<Act::TextureResourceInfo>(map_->tile->GetTextureInfo(1))->handle;
        int pitch = 0;
        {
            auto bits = map_->act->LockTexture(texture, 0, nullptr, 0, &pitch);
            ASSERT_TRUE(bits);
            for (int y = 0; y < 8; ++y) {
                auto* row =
                    reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(bits.get()) + y * pitch);
                for (int x = 0; x < 16; ++x) row[x] = x < 8 ? kRed : kGreen;
            }
        }

        // A 3 x 3 map of 8 x 8 chips alternating red and green, on a layer at (16, 16).
        std::vector<Act::Map2DLayout::_> chips;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x)
                chips.push_back(testing::ActMapScene::Chip((x + y) % 2 == 0 ? 1 : 2, 8 * x, 8 * y));
        }
        map_->MakeLayer(game_, std::move(chips), 16, 16);
    }
    void TearDown() override {
        if (map_) RunGame("::m <- null; ::s <- null; ::layer <- null;");
        map_.reset();
        StopScene();
    }

    // The back buffer after one run of the slot "s" over black.
    std::vector<std::uint32_t> DrawSlot() {
        EXPECT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kBlack, 1.0f, 0), gfx::D3D_OK);
        Get<Renderer::CommandSlot>("s")->Execute();
        return Read(CurrentTarget()).argb;
    }

    std::optional<testing::ActMapScene> map_;
};

TEST_F(ActMap2DGlTest, TheSlotDrawsTheChipsInsideTheRectangleAtTheLayersPlace) {
    if (!device_) return;
    // The rectangle is in act coordinates: (0, 0)-(28, 28) holds the chips whose corners (the
    // layer's place plus the chip's) are 16 and 24, the first two columns and rows.
    RunGame(
        "::s <- varnok.renderer.CreateCommandSlot(\"main\"); ::m <- varnok.Map2D();"
        "m.left = 0; m.top = 0; m.right = 28; m.bottom = 28;"
        "m.ConnectRenderSlot(layer, s, 0, 0, 0);");
    const std::vector<std::uint32_t> chips = DrawSlot();
    const ZQ4::testing::Sample drawn[] = {
        {16, 16, kRed, "chip (0, 0)"},         {23, 23, kRed, "chip (0, 0), far corner"},
        {24, 16, kGreen, "chip (1, 0)"},       {31, 23, kGreen, "chip (1, 0), far corner"},
        {20, 28, kGreen, "chip (0, 1)"},       {28, 28, kRed, "chip (1, 1)"},
        {15, 20, kBlack, "left of the layer"}, {20, 15, kBlack, "above the layer"},
        {36, 20, kBlack, "column 2, outside"}, {20, 36, kBlack, "row 2, outside"},
    };
    ZQ4::testing::ExpectSamples(chips, 64, drawn, 0);
    EXPECT_EQ(map_->layout->drawables.size(), 4u);

    // Scrolled right by one chip: the map moves left by 8 and column 2 comes in.
    RunGame("m.left = 8; m.right = 36;");
    const std::vector<std::uint32_t> scrolled = DrawSlot();
    const ZQ4::testing::Sample moved[] = {
        {8, 16, kRed, "chip (0, 0)"},       {16, 16, kGreen, "chip (1, 0)"},
        {24, 16, kRed, "chip (2, 0)"},      {28, 28, kGreen, "chip (2, 1)"},
        {7, 20, kBlack, "left of the map"}, {32, 20, kBlack, "right of the map"},
    };
    ZQ4::testing::ExpectSamples(scrolled, 64, moved, 0);
    EXPECT_EQ(map_->layout->drawables.size(), 6u);
}

}  // namespace
}  // namespace Varnok
