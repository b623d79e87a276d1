// Map2D over a real chip map: an act layer whose layout is a chip map layout, its tile resource
// read from a chip file. Events and collision boxes per placed chip, and the draw in a command
// slot arranging and drawing the chips through the act back end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/core/system.h"
#include "app/main/tests/act_map_scene.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/tests/recording_scene_fixture.h"
#include "engine/scene/world2d.h"

namespace Varnok {
namespace {

class ActMap2DTest : public testing::RecordingSceneFixture {
protected:
    void SetUp() override {
        RecordingSceneFixture::SetUp();
        map_.emplace(device_);
        Sqrat::Table varnok(Sqrat::RootTable(game_).GetSlot("varnok"));
        RegisterWorld2D(varnok);
        RegisterMap2D(varnok);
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
        map_->LoadTiles(spec, 32, 16);
        std::vector<Act::Map2DLayout::_> chips;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) chips.push_back(testing::ActMapScene::Chip(1, 40 * x, 40 * y));
        }
        chips.push_back(testing::ActMapScene::Chip(2, 500, 0));
        map_->MakeLayer(game_, std::move(chips));
        Run("::w <- varnok.World2D(); w.Init(-1000, -1000, 0, 1000, 1000, 0); ::m <- varnok.Map2D();");
    }
    void TearDown() override {
        Run("::m <- null; ::w <- null; ::layer <- null;");
        SetSystem(nullptr);
        system_->Shutdown();
        map_.reset();
        RecordingSceneFixture::TearDown();
        system_.reset();
    }

    std::optional<testing::ActMapScene> map_;
    std::shared_ptr<System> system_;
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
    // The two columns inside x 0..70 (with the chip-width margin): six chips, one texture, one
    // draw of their triangles.
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 12u);
    EXPECT_EQ(map_->layout->drawables.size(), 6u);
}

}  // namespace
}  // namespace Varnok
