// Map2D over a real chip map: an act layer whose layout is a chip map layout, its tile resource
// read from a chip file. Events and collision boxes per placed chip, and the draw in a command
// slot arranging and drawing the chips through the act back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/content_binders.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/tile_resource.h"
#include "act/core/binder_registrations.h"
#include "app/core/system.h"
#include "app/main/act_map2d_source.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/map2d.h"
#include "engine/scene/map2d_source.h"
#include "engine/scene/tests/recording_scene_fixture.h"
#include "engine/scene/world2d.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/chip_writer.h"

namespace Varnok {
namespace {

class ActMap2DTest : public testing::RecordingSceneFixture {
protected:
    void SetUp() override {
        RecordingSceneFixture::SetUp();
        Act::InstallContentBinderSteps();
        Act::RegisterActBinders();
        act_ = std::make_unique<Act::CActDX_ZQCommon>(device_);
        previous_ = Act::g_ActGraphics;
        Act::g_ActGraphics = act_.get();
        Sqrat::Table varnok(Sqrat::RootTable(game_).GetSlot("varnok"));
        RegisterWorld2D(varnok);
        RegisterMap2D(varnok);
        InstallActMap2DSource();
        system_ = System::Create();
        system_->RegisterScriptAPI(varnok);
        SetSystem(system_);

        // A 3 x 3 map of chip 1 (32 x 16, bound (4, 2, 8, 4) of type 5) and one chip 2 (no such
        // definition), 40 pixels apart.
        qvtools::ChipFileSpec spec;
        qvtools::ChipRecordSpec chip;
        chip.chipID = 1, chip.textureID = 1, chip.width = 32, chip.height = 16;
        chip.boundType = 5, chip.boundLeft = 4, chip.boundTop = 2, chip.boundWidth = 8, chip.boundHeight = 4;
        spec.chips = {chip};
        spec.textures = {{1, "tiles.png", {}}};
        const std::vector<std::uint8_t> bytes = qvtools::WriteChipFile(spec);
        dir_.Write("chips.2dmc", std::string(bytes.begin(), bytes.end()));
        tile_ = std::static_pointer_cast<Act::TileResource>((new Act::TileResource())->SelfReference());
        tile_->Release();
        tile_->stChipFile = "chips.2dmc";
        ASSERT_TRUE(tile_->LoadChipFile(dir_.Root()));
        auto texture = std::static_pointer_cast<Act::TextureResourceInfo>(tile_->GetTextureInfo(1));
        texture->handle = act_->CreateTexture(32, 16, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
        layer_ = Act::Layer::Create();
        layer_->Release();
        layer_->stName = "map";
        layer_->resource = tile_;
        layout_ = std::make_shared<Act::Map2DLayout>();
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                Act::Map2DLayout::_ c;
                c.chipID = 1;
                c.left = 40 * x;
                c.top = 40 * y;
                layout_->chips.push_back(c);
            }
        }
        Act::Map2DLayout::_ unknown;
        unknown.chipID = 2;
        unknown.left = 500;
        layout_->chips.push_back(unknown);
        auto* key = new Act::KeyFrame();
        key->layout = layout_;
        layer_->AddKeyFrame(key);
        ASSERT_EQ(layout_->Attach(layer_), Act::S_OK);
        ASSERT_EQ(layout_->PreArrangement(), Act::S_OK);
        ASSERT_EQ(layer_->PushInstance(game_), 1);
        sq_pushroottable(game_);
        sq_pushstring(game_, "layer", -1);
        sq_push(game_, -3);
        sq_newslot(game_, -3, SQFalse);
        sq_pop(game_, 2);
        Run("::w <- varnok.World2D(); w.Init(-1000, -1000, 0, 1000, 1000, 0); ::m <- varnok.Map2D();");
    }
    void TearDown() override {
        Run("::m <- null; ::w <- null; ::layer <- null;");
        SetMap2DSourceResolver({});
        SetSystem(nullptr);
        system_->Shutdown();
        layout_.reset();
        layer_.reset();
        tile_.reset();
        Act::g_ActGraphics = previous_;
        act_.reset();
        Act::UnregisterActBinders();
        Act::ResetBinderSteps();
        RecordingSceneFixture::TearDown();
        system_.reset();
    }

    qvtest::TempDir dir_;
    std::unique_ptr<Act::CActDX_ZQCommon> act_;
    Act::IGraphics* previous_ = nullptr;
    std::shared_ptr<System> system_;
    std::shared_ptr<Act::TileResource> tile_;
    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<Act::Map2DLayout> layout_;
};

TEST_F(ActMap2DTest, EventsAndBoxesPerPlacedChip) {
    Run("::events <- [];"
        "m.SetMargin(10, 0);"
        "m.CreateEvent(layer, function(id, l, t, r, b) { ::events.append([id, l, t, r, b]); }, {});"
        "m.CreateCollision(layer, w, 1, 0, 0);"
        "m.CreateEvent(\"not a layer\", function(id, l, t, r, b) { ::events.append(0); }, {});");
    // Nine chips with a definition; the unknown chip 2 is skipped.
    Run("::n <- events.len(); ::last <- events[8];"
        "::id <- last[0]; ::l <- last[1]; ::r <- last[3]; ::b <- last[4];");
    EXPECT_EQ(Value<int>("n"), 9);
    EXPECT_EQ(Value<int>("id"), 1);
    EXPECT_EQ(Value<int>("l"), 80 - 10);
    EXPECT_EQ(Value<int>("r"), 80 - 10 + 32);
    EXPECT_EQ(Value<int>("b"), 80 + 16);

    World2D* world = Get<World2D>("w");
    ASSERT_EQ(world->BoxCount(), 9u);
    // A ray through the box of the chip at (40, 40): bound (4, 2, 8, 4) -> x 44..52, y 42..46,
    // less the margin 10 in x.
    const World2D::RayHit hit = world->RayTest({20, 44, 0}, {60, 44, 0}, -1);
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.point.x, 34, 0.2);
}

TEST_F(ActMap2DTest, TheSlotArrangesAndDrawsTheChips) {
    Run("::s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "m.left = 0; m.top = 0; m.right = 70; m.bottom = 200;"
        "m.ConnectRenderSlot(layer, s, 0, 0, 0);");
    recorder_->Clear();
    Get<Renderer::CommandSlot>("s")->Execute();
    // The two columns inside x 0..70 (with the chip-width margin): six chips.
    EXPECT_EQ(recorder_->Draws().size(), 6u);
    EXPECT_EQ(layout_->drawables.size(), 6u);
}

}  // namespace
}  // namespace Varnok
