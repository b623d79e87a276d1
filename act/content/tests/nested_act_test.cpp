// Nested acts: the reference's load, unload and assignment, the resource's fallback buffer and its
// forwarding of stage, time and draw to the nested player, the act layout drawing the nested act
// again at its layer, and documents that contain themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "act/content/act_file_resource.h"
#include "act/content/act_layout.h"
#include "act/content/image_resource.h"
#include "act/content/sprite.h"
#include "act/content/tests/player_fixture.h"

namespace {

using acttest::PlayerTest;
using Act::E_FAIL;
using Act::S_OK;

// "inner": a 40 x 30 act with one sprite layer at (5, 0) showing a 4 x 4 render target.
constexpr const char* kInner = R"({"object": {"class": "ActData", "properties": {"stName": "inner",
  "screenWidth": 40, "screenHeight": 30},
  "layers": [{"class": "Layer", "properties": {"stName": "dot", "layerID": 1, "resourceID": 1, "dst_x": 5},
    "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 1000, "resourceID": 1,
      "layerX": 5}, "layout": {"class": "SpriteLayout"}}]}],
  "resources": [{"class": "RenderTarget", "properties": {"resourceID": 1, "stName": "img", "image_width": 4,
    "image_height": 4}}]}})";

class NestedActTest : public PlayerTest {
protected:
    // An act file named name (in act/) whose resource 7 nests the act file nested (no extension).
    void WriteNesting(const std::string& name, const std::string& nested, const std::string& stName,
                      bool withActLayout = false) {
        Act::ActData doc;
        doc.stName = stName;
        auto* r = new Act::ActFileResource();
        r->resourceID = 7;
        r->stName = "nested";
        r->info.stFilePath = dir_.Path("act/" + nested);
        r->info.stFileExt = "act";
        doc.resources.push_back(r->SelfReference());
        if (withActLayout) {
            std::shared_ptr<Act::Layer> layer = acttest::NewLayer("view", 1);
            layer->resourceID = 7;
            layer->dst_x = 100;
            auto* key = acttest::NewKey(0, 1000, 100, 0, 7);
            key->layout = std::make_shared<Act::ActLayout>();
            layer->AddKeyFrame(key);
            Adopt(doc, layer);
        }
        dir_.Write("act/" + name + ".act", acttest::AsText(acttest::ActFileBytes(doc)));
    }
    void WriteInner() { dir_.Write("act/inner.act", acttest::AsText(acttest::ActFromJson(kInner))); }
    // Loads act/name.act, resolves it against act/ and makes its player.
    bool LoadResolved(const std::string& name) {
        bool ok = false;
        player_.reset();
        doc_ = std::make_unique<Act::ActData>();
        EXPECT_TRUE(doc_->LoadActFile(dir_.Path("act/" + name + ".act").c_str(), false));
        ok = doc_->ResolveResources(dir_.Path("act").c_str(), false);
        controller_ = std::make_unique<Act::ActController>(doc_.get());
        player_ = controller_->CreatePlayer(vm_);
        return ok;
    }
    Act::ActFileResource* Nested(Act::ActData& doc) {
        return dynamic_cast<Act::ActFileResource*>(doc.resources.at(0).get());
    }
};

TEST_F(NestedActTest, DocumentsThatContainThemselvesFailCleanly) {
    // Directly, and through a second file.
    WriteNesting("self", "self", "self");
    EXPECT_FALSE(LoadResolved("self"));
    EXPECT_EQ(Nested(*doc_)->GetNestedPlayer(), nullptr);
    EXPECT_EQ(Nested(*doc_)->image_width, 32);
    EXPECT_EQ(Nested(*doc_)->image_height, 32);

    WriteNesting("a", "b", "a");
    WriteNesting("b", "a", "b");
    EXPECT_FALSE(LoadResolved("a"));
    EXPECT_EQ(Nested(*doc_)->GetNestedPlayer(), nullptr);
    EXPECT_EQ(Nested(*doc_)->image_width, 32);

    // A missing file: the same fallback, and stage, update and draw are ignored.
    WriteNesting("lost", "nowhere", "lost");
    EXPECT_FALSE(LoadResolved("lost"));
    Stage();
    EXPECT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(player_->Draw(0, 0), S_OK);
}

TEST_F(NestedActTest, NestedPlayerFollowsTheOuterStageAndDrawsIntoItsBuffer) {
    WriteInner();
    WriteNesting("outer", "inner", "outer", true);
    ASSERT_TRUE(LoadResolved("outer"));
    Act::ActFileResource* source = Nested(*doc_);
    ASSERT_NE(source->GetNestedPlayer(), nullptr);
    EXPECT_EQ(source->image_width, 40);
    EXPECT_EQ(source->image_height, 30);
    EXPECT_EQ(source->info.GetWidth(), 40);
    EXPECT_EQ(source->GetNestedPlayer()->GetRenderTarget(), source);
    void* asImage = nullptr;
    EXPECT_TRUE(source->QueryType(typeid(Act::ImageResource), &asImage));
    EXPECT_EQ(asImage, static_cast<Act::ImageResource*>(source));

    Stage();
    Act::ActFileResource* staged = Nested(*player_->GetStageAct());
    ASSERT_NE(staged, source);  // the stage act has its own copy with its own player
    Act::Player* inner = staged->GetNestedPlayer();
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->IsStaging());
    EXPECT_EQ(inner->GetRenderTarget(), staged);
    EXPECT_TRUE(staged->handle.SharesCellWith(source->handle));
    EXPECT_EQ(Eval("typeof ::inner.pl"), "Act::Player");

    ASSERT_EQ(player_->SetCurrentTime(160), S_OK);
    ASSERT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(inner->GetCurrentTime(), 160);

    ASSERT_EQ(player_->PrepareRender(), S_OK);
    rec_.recorder->Clear();
    ASSERT_EQ(player_->Draw(0, 0), S_OK);
    const auto draws = rec_.recorder->Draws();
    // Once into the buffer, once more through the act layout at the layer's position.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_NE(draws[0].renderTarget, draws[1].renderTarget);
    Act::SpriteVertex first[4];
    Act::SpriteVertex again[4];
    std::memcpy(first, draws[0].vertices.data(), sizeof first);
    std::memcpy(again, draws[1].vertices.data(), sizeof again);
    EXPECT_EQ(again[0].x - first[0].x, 100.0f);
    EXPECT_EQ(inner->GetRenderTarget(), staged);  // given back after the act layout's draw

    EXPECT_EQ(player_->EndStage(), S_OK);
    EXPECT_FALSE(inner->IsStaging());
}

TEST_F(NestedActTest, ReferencesAssignCopiesAndUnloadEmpties) {
    WriteInner();
    Act::ActFileResourceInfo loaded;
    loaded.stFilePath = "inner";
    loaded.stFileExt = "act";
    ASSERT_TRUE(loaded.Load(dir_.Path("act").c_str(), false));
    EXPECT_EQ(loaded.stFilePath, dir_.Path("act/inner"));
    ASSERT_NE(loaded.player, nullptr);
    EXPECT_TRUE(loaded.Load(dir_.Path("act").c_str(), false));  // held: nothing to do

    Act::ActFileResourceInfo copy;
    copy.Assign(loaded);
    ASSERT_NE(copy.act, nullptr);
    EXPECT_NE(copy.act, loaded.act);
    EXPECT_EQ(copy.GetHeight(), 30);
    EXPECT_EQ(copy.stFilePath, loaded.stFilePath);

    // From a reference without a nested act: none either.
    Act::ActFileResourceInfo empty;
    copy.Assign(empty);
    EXPECT_EQ(copy.act, nullptr);
    EXPECT_EQ(copy.player, nullptr);
    EXPECT_EQ(copy.GetWidth(), 0);

    // A failed reload leaves the reference empty.
    loaded.stFilePath = dir_.Path("act/missing");
    EXPECT_FALSE(loaded.Load(nullptr, true));
    EXPECT_EQ(loaded.act, nullptr);
    EXPECT_TRUE(loaded.Unload());
}

TEST_F(NestedActTest, ActLayoutRefusesOtherResources) {
    Act::ActLayout layout;
    EXPECT_EQ(layout.Update(), E_FAIL);
    EXPECT_EQ(layout.Attach(nullptr), E_FAIL);
    std::shared_ptr<Act::Layer> layer = acttest::NewLayer("l", 1);
    ASSERT_EQ(layout.Attach(layer), S_OK);
    EXPECT_EQ(layout.Update(), E_FAIL);  // no resource
    layer->resource = acttest::Fresh<Act::ImageResource>();
    EXPECT_EQ(layout.Update(), E_FAIL);
    EXPECT_EQ(layout.Draw(0, 0), E_FAIL);
    layer->visible = false;
    EXPECT_EQ(layout.Update(), S_OK);
    EXPECT_EQ(layout.Draw(0, 0), S_OK);
    EXPECT_NE(layout.Clone(), nullptr);
}

}  // namespace
