// The act player on llvmpipe: layers drawn in layer order (index 0 on top) into a player target
// cleared to the canvas colour, a layer under a render-target parent drawn into that target, a
// pixel shader applying to the whole act, a layer snapshot holding the layer's pixels, and a nested
// act drawn into its buffer and again through an act layout.
#include <gtest/gtest.h>
#include <squirrel.h>

#include <memory>
#include <vector>

#include "act/content/act_controller.h"
#include "act/content/act_file_resource.h"
#include "act/content/act_layout.h"
#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/player.h"
#include "act/content/render_target.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/gl/act_gl_fixture.h"
#include "script/sqrat/sqrat.h"

namespace {

using namespace gfx;
using namespace gfx::test;

constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kCanvas = 0xFF102030u;

// Gives every resource of a document a 4 x 4 solid texture or a buffer, and layers sprite key
// frames showing them.
class PlayerGlTest : public acttest::ActGlTest {
protected:
    void SetUp() override {
        ActGlTest::SetUp();
        vm_ = sq_open(1024);
    }
    void TearDown() override {
        players_.clear();
        controllers_.clear();
        docs_.clear();
        if (vm_ != nullptr) sq_close(vm_);
        ActGlTest::TearDown();
    }

    Act::ActData& NewDoc(const char* name) {
        docs_.push_back(std::make_unique<Act::ActData>());
        Act::ActData& doc = *docs_.back();
        doc.stName = name;
        doc.canvasR = 0x10;
        doc.canvasG = 0x20;
        doc.canvasB = 0x30;
        return doc;
    }
    std::shared_ptr<Act::ImageResource> Solid(Act::ActData& doc, int id, std::uint32_t colour) {
        auto* image = new Act::ImageResource();
        image->resourceID = id;
        image->src_width = 4;
        image->src_height = 4;
        image->handle = act_->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
        int pitch = 0;
        if (auto bits = act_->LockTexture(image->handle, 0, nullptr, 0, &pitch)) {
            for (int y = 0; y < 4; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(bits.get()) + y * pitch);
                for (int x = 0; x < 4; ++x) row[x] = colour;
            }
        }
        doc.resources.push_back(image->SelfReference());
        return std::static_pointer_cast<Act::ImageResource>(image->SelfReference());
    }
    // A layer at (x, y) whose key frame carries layout (a sprite layout when null).
    Act::Layer& AddLayer(Act::ActData& doc, int id, float x, float y, const std::shared_ptr<Act::Resource>& r,
                         int parentID = -1, std::shared_ptr<Act::LayerLayout> layout = nullptr, bool keyed = true) {
        std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
        layer->layerID = id;
        layer->parentID = parentID;
        layer->dst_x = x;
        layer->dst_y = y;
        layer->resource = r;
        layer->resourceID = r->resourceID;
        layer->sampling_filter = 0;
        if (keyed) {
            auto* key = new Act::KeyFrame();
            key->beginFrame = 0;
            key->activeLength = 1000;
            key->layerX = x;
            key->layerY = y;
            key->resourceID = r->resourceID;
            key->layout = layout ? layout : std::make_shared<Act::SpriteLayout>();
            layer->AddKeyFrame(key);
            key->layout->Attach(layer);
        }
        layer->ownerAct = &doc;
        if (parentID >= 0) {
            for (const auto& p : doc.layers) {
                if (p->layerID == parentID) layer->SetParent(p);
            }
        }
        doc.layers.push_back(layer);
        return *layer;
    }
    Act::Player& Staged(Act::ActData& doc) {
        controllers_.push_back(std::make_unique<Act::ActController>(&doc));
        players_.push_back(controllers_.back()->CreatePlayer(nullptr));
        Act::Player& player = *players_.back();
        EXPECT_EQ(player.Initialize(vm_, nullptr, false), Act::S_OK);
        EXPECT_EQ(player.BeginStage(0), Act::S_OK);
        return player;
    }
    std::shared_ptr<Act::RenderTarget> Target(int w, int h) {
        auto target = acttest::FreshOnGl<Act::RenderTarget>();
        target->CreateBuffer(w, h, 21);
        return target;
    }
    // One frame of the player into its target.
    void Frame(Act::Player& player) {
        ASSERT_EQ(player.Update(), Act::S_OK);
        ASSERT_EQ(player.PrepareRender(), Act::S_OK);
        ASSERT_EQ(act_->BeginScene(0, -1, -1), Act::S_OK);
        EXPECT_EQ(player.Draw(0, 0), Act::S_OK);
        act_->EndScene();
    }
    HSQUIRRELVM vm_ = nullptr;
    std::vector<std::unique_ptr<Act::ActData>> docs_;
    std::vector<std::unique_ptr<Act::ActController>> controllers_;
    std::vector<std::unique_ptr<Act::Player>> players_;
};

struct Sample {
    int x, y;
    std::uint32_t colour;
};

void ExpectSamples(const std::vector<std::uint32_t>& texels, int width, std::initializer_list<Sample> samples) {
    ASSERT_FALSE(texels.empty());
    for (const Sample& s : samples)
        EXPECT_EQ(texels[static_cast<std::size_t>(s.y * width + s.x)], s.colour) << s.x << "," << s.y;
}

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
