// The act player on llvmpipe: layers drawn in layer order (index 0 on top) into a player target
// cleared to the canvas colour, a layer under a render-target parent drawn into that target, a
// pixel shader applying to the whole act, a layer snapshot holding the layer's pixels, and a nested
// act drawn into its buffer and again through an act layout.
#include <gtest/gtest.h>

#include <memory>

#include "act/content/act_file_resource.h"
#include "act/content/act_layout.h"
#include "act/content/tests/gl/player_gl_fixture.h"

namespace {

using acttest::ExpectSamples;
using acttest::PlayerGlTest;

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kCanvas = 0xFF102030u;

TEST_F(PlayerGlTest, LayersDrawInOrderOverTheCanvasAndThroughTheActShader) {
    Act::ActData& doc = NewDoc("order");
    // Red at x 0-3, green at 2-5, blue at 4-7: index 0 ends on top.
    AddLayer(doc, 1, 0, 0, Solid(doc, 1, kRed));
    AddLayer(doc, 2, 2, 0, Solid(doc, 2, kGreen));
    AddLayer(doc, 3, 4, 0, Solid(doc, 3, kBlue));
    Act::Player& player = Staged(doc);
    auto target = Target(16, 8);
    player.SetRenderTarget(target.get());
    Frame(player);
    ExpectSamples(Texels(target->handle, 16, 8), 16,
                  {{1, 1, kRed}, {3, 1, kRed}, {4, 1, kGreen}, {5, 1, kGreen}, {6, 1, kBlue}, {10, 1, kCanvas},
                   {1, 6, kCanvas}});

    // A shader that outputs one colour applies to every layer, not to the canvas clear.
    const int shader = player.CreatePixelShader("ps_2_0\ndef c0, 1, 1, 0, 1\nmov oC0, c0\n");
    ASSERT_GE(shader, 0);
    player.SetCurrentPixelShader(shader);
    Frame(player);
    ExpectSamples(Texels(target->handle, 16, 8), 16, {{1, 1, 0xFFFFFF00u}, {6, 1, 0xFFFFFF00u}, {10, 1, kCanvas}});
}

TEST_F(PlayerGlTest, LayersUnderARenderTargetParentDrawIntoItsTarget) {
    Act::ActData& doc = NewDoc("targets");
    auto* inner = new Act::RenderTarget();
    inner->resourceID = 9;
    inner->CreateBuffer(8, 8, 21);
    doc.resources.push_back(inner->SelfReference());
    AddLayer(doc, 1, 0, 0, inner->SelfReference(), -1, nullptr, false);  // no key frames: a target layer
    AddLayer(doc, 2, 1, 1, Solid(doc, 1, kGreen), 1);
    Act::Player& player = Staged(doc);
    auto target = Target(16, 8);
    player.SetRenderTarget(target.get());
    Frame(player);
    auto* staged = dynamic_cast<Act::RenderTarget*>(player.GetStageAct()->resources[0].get());
    ASSERT_NE(staged, nullptr);
    // The child went into the target layer's buffer (cleared to the canvas colour, alpha 0).
    ExpectSamples(Texels(staged->handle, 8, 8), 8, {{2, 2, kGreen}, {6, 6, 0x00102030u}});
    ExpectSamples(Texels(target->handle, 16, 8), 16, {{2, 2, kCanvas}});
}

class SizedSnapshots : public Act::PlayerStringHooks {
public:
    std::shared_ptr<Act::LayerLayout> CreateStringLayout() override { return {}; }
    bool TextSize(Act::LayerLayout&, int* width, int* height) override {
        *width = 4;
        *height = 4;
        return true;
    }
    void DropGlyphCaches(Act::LayerLayout&) override {}
};

TEST_F(PlayerGlTest, LayerSnapshotHoldsTheLayersPixels) {
    Act::Player::SetStringHooks(std::make_shared<SizedSnapshots>());
    Act::ActData& doc = NewDoc("snap");
    AddLayer(doc, 1, 6, 3, Solid(doc, 1, kBlue));
    Act::Player& player = Staged(doc);
    ASSERT_EQ(player.Update(), Act::S_OK);
    Act::RenderTarget* snap = player.CreateLayerSnap(player.GetLayer(0));
    Act::Player::SetStringHooks(nullptr);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->image_width, 4);
    ExpectSamples(Texels(snap->handle, 4, 4), 4, {{0, 0, kBlue}, {3, 3, kBlue}});
    EXPECT_TRUE(snap->systemMemoryCopy);
}

TEST_F(PlayerGlTest, NestedActDrawsIntoItsBufferAndAgainThroughAnActLayout) {
    Act::ActData& inner = NewDoc("inner");
    inner.screenWidth = 8;
    inner.screenHeight = 8;
    AddLayer(inner, 1, 2, 2, Solid(inner, 1, kRed));

    Act::ActData& outer = NewDoc("outer");
    auto* nested = new Act::ActFileResource();
    nested->resourceID = 5;
    nested->info.act = std::shared_ptr<Act::ActData>(inner.Clone());
    nested->info.controller = std::make_unique<Act::ActController>(nested->info.act.get(), nested->info.act);
    nested->info.player = nested->info.controller->CreatePlayer(nullptr);
    nested->CreateBuffer(8, 8, 21);
    nested->info.player->SetRenderTarget(nested);
    outer.resources.push_back(nested->SelfReference());
    AddLayer(outer, 1, 10, 0, nested->SelfReference(), -1, std::make_shared<Act::ActLayout>());
    Act::Player& player = Staged(outer);
    auto target = Target(24, 8);
    player.SetRenderTarget(target.get());
    Frame(player);

    auto* staged = dynamic_cast<Act::ActFileResource*>(player.GetStageAct()->resources[0].get());
    ASSERT_NE(staged, nullptr);
    // Into the buffer at the nested layer's place, over the nested canvas ...
    ExpectSamples(Texels(staged->handle, 8, 8), 8, {{3, 3, kRed}, {0, 0, kCanvas}});
    // ... and drawn again at the outer layer's position (10 + 2).
    ExpectSamples(Texels(target->handle, 24, 8), 24, {{13, 3, kRed}, {11, 3, kCanvas}, {3, 3, kCanvas}});
}

}  // namespace
