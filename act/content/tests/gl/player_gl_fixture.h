// The act player on llvmpipe: documents built in code (solid images, layers with sprite key
// frames), staged and drawn frame by frame into a render target, with sample checks of its texels.
#pragma once

#include <gtest/gtest.h>
#include <squirrel.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "act/content/act_controller.h"
#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/player.h"
#include "act/content/render_target.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/gl/act_gl_fixture.h"

namespace acttest {

// Documents built in code whose resources are solid textures or buffers and whose layers have
// sprite key frames showing them, staged on their own players with a script VM.
class PlayerGlTest : public ActGlTest {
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
    // A w x h image of one colour in the document's resources.
    std::shared_ptr<Act::ImageResource> Solid(Act::ActData& doc, int id, std::uint32_t colour, int w = 4, int h = 4) {
        auto* image = new Act::ImageResource();
        image->resourceID = id;
        image->image_width = w;
        image->image_height = h;
        image->src_width = static_cast<float>(w);
        image->src_height = static_cast<float>(h);
        image->handle = act_->CreateTexture(w, h, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
        int pitch = 0;
        if (auto bits = act_->LockTexture(image->handle, 0, nullptr, 0, &pitch)) {
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(bits.get()) + y * pitch);
                for (int x = 0; x < w; ++x) row[x] = colour;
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
        auto target = FreshOnGl<Act::RenderTarget>();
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

// The colour expected at texel (x, y).
struct Sample {
    int x, y;
    std::uint32_t colour;
};

inline void ExpectSamples(const std::vector<std::uint32_t>& texels, int width, std::initializer_list<Sample> samples) {
    ASSERT_FALSE(texels.empty());
    for (const Sample& s : samples)
        EXPECT_EQ(texels[static_cast<std::size_t>(s.y * width + s.x)], s.colour) << s.x << "," << s.y;
}

}  // namespace acttest
