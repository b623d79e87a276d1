// Layers and key frames: tree links and world positions, key-frame seeking, clones, and the
// script class "Act::Layer" driven from script text.
#include <gtest/gtest.h>

#include "act/content/image_resource.h"
#include "act/content/ifs_mesh_resource.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/act_doc_fixture.h"

namespace {

using acttest::ActDocTest;
using acttest::NewKey;
using acttest::NewLayer;
using Act::E_FAIL;
using Act::S_OK;

TEST_F(ActDocTest, ActiveKeyFrames) {
    const Act::KeyFrame* a = NewKey(0, 3);
    const Act::KeyFrame* b = NewKey(2, 3);
    const Act::KeyFrame* never = NewKey(0, 0);
    struct Case {
        const Act::KeyFrame* key;
        int frame;
        bool active;
    } cases[] = {{a, -1, false}, {a, 0, true}, {a, 2, true}, {a, 3, false}, {b, 2, true},
                 {b, 4, true},   {b, 5, false}, {never, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(c.key->IsActiveAt(c.frame), c.active) << c.frame;
    for (auto* k : {a, b, never}) const_cast<Act::KeyFrame*>(k)->Release();
    // Overlapping [0, 3) and [2, 5): at frame 2 the first wins.
    auto layer = NewLayer("l", 1);
    layer->AddKeyFrame(NewKey(0, 3, 10));
    layer->AddKeyFrame(NewKey(2, 3, 20));
    layer->resource = acttest::Fresh<Act::ImageResource>();
    EXPECT_EQ(layer->SeekKeyFrame(2, {}), 0);
    EXPECT_EQ(layer->dst_x, 10);
    EXPECT_EQ(layer->AddKeyFrame(nullptr), -1);
    EXPECT_EQ(layer->GetKeyFrame(2), nullptr);
    EXPECT_EQ(layer->GetKeyFrame(-1), nullptr);
}

TEST_F(ActDocTest, SeekingKeyFrames) {
    auto layer = NewLayer("l", 1);
    EXPECT_EQ(layer->SeekKeyFrame(0, {}), 1);  // no key frames
    layer->AddKeyFrame(NewKey(0, 3, 1, 2, 7));
    layer->AddKeyFrame(NewKey(3, 4, 5, 6, 8));
    EXPECT_EQ(layer->SeekKeyFrame(0, {}), 1);  // no current resource
    auto first = acttest::Fresh<Act::ImageResource>();
    first->resourceID = 1;
    auto second = acttest::Fresh<Act::ImageResource>();
    second->resourceID = 8;
    const std::vector<std::shared_ptr<Act::Resource>> resources = {nullptr, first, second};
    layer->resource = first;
    layer->resourceID = 1;
    struct Case {
        int frame;
        int result;
        int currentKey;
        float x;
        int resourceID;
    } cases[] = {
        {5, 0, 1, 5, 8},   // the second key frame, with its resource
        {5, 0, 1, 5, 8},   // the same index again: nothing changes (x was moved by hand below)
        {7, 1, 1, 5, 8},   // past the end
        {-1, 0, 1, 5, 8},  // before the start
        {1, 0, 0, 1, 8},   // the first: resource 7 is not in the list, the resource stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(layer->SeekKeyFrame(c.frame, resources), c.result);
        EXPECT_EQ(layer->currentKey, c.currentKey);
        EXPECT_EQ(layer->ox, c.x);
        EXPECT_EQ(layer->resourceID, c.resourceID);
        layer->dst_x = 99;  // moved by a script
    }
    EXPECT_EQ(layer->ApplyKeyFrame(2, resources), 1);
    EXPECT_EQ(layer->ApplyKeyFrame(-1, resources), 1);
    EXPECT_EQ(layer->ApplyKeyFrame(1, resources), 0);
    EXPECT_EQ(layer->dst_x, 5);
    EXPECT_EQ(layer->prev_y, 6);
}

TEST_F(ActDocTest, TreeLinksAndWorldPositions) {
    auto parent = NewLayer("p", 1);
    auto child = NewLayer("c", 2);
    auto grandchild = NewLayer("g", 3);
    parent->dst_x = 5;
    parent->ox = 100;
    child->dst_x = 10;
    child->ox = 100;
    grandchild->dst_y = 1;
    ASSERT_TRUE(child->SetParent(parent));
    ASSERT_TRUE(grandchild->SetParent(child));
    EXPECT_EQ(child->parentID, 1);
    float x = 0, y = 0, z = 0;
    child->GetWorldPosition(&x, &y, &z);
    EXPECT_EQ(x, 15);
    grandchild->GetWorldPosition(&x, &y, &z);
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 1);
    float untouched = -3;
    child->GetWorldPosition(&untouched, nullptr, &z);
    EXPECT_EQ(untouched, -3);

    // Cycles are refused and change nothing.
    EXPECT_FALSE(parent->SetParent(grandchild));
    EXPECT_FALSE(parent->SetParent(parent));
    EXPECT_EQ(parent->parentID, -1);
    EXPECT_EQ(child->GetChildCount(), 1);

    // Moving and detaching.
    ASSERT_TRUE(grandchild->SetParent(parent));
    EXPECT_EQ(child->GetChildCount(), 0);
    EXPECT_EQ(parent->GetChildCount(), 2);
    ASSERT_TRUE(grandchild->SetParent(nullptr));
    EXPECT_EQ(grandchild->parentID, -1);
    EXPECT_EQ(parent->GetChildCount(), 1);
    EXPECT_EQ(parent->GetChild(1), nullptr);
}

TEST_F(ActDocTest, ResourceAssignment) {
    auto layer = NewLayer("l", 1);
    auto image = acttest::Fresh<Act::ImageResource>();
    image->resourceID = 6;
    EXPECT_EQ(layer->SetResource(nullptr), E_FAIL);
    EXPECT_EQ(layer->SetResource(image), S_OK);
    EXPECT_EQ(layer->resourceID, 6);
    EXPECT_EQ(layer->AssociateResource(nullptr), S_OK);
    EXPECT_EQ(layer->resourceID, -1);
    EXPECT_FALSE(layer->resource);
    EXPECT_EQ(layer->AssociateResource(image.get()), S_OK);
    EXPECT_EQ(layer->resource, image);
}

TEST_F(ActDocTest, CloneIsIndependent) {
    auto parent = NewLayer("p", 1);
    auto layer = NewLayer("l", 2);
    ASSERT_TRUE(layer->SetParent(parent));
    layer->script.SetText("a <- 1;", 7);
    layer->script.SetFilePath("x.nut");
    auto* key = NewKey(0, 1);
    auto sprite = std::make_shared<Act::SpriteLayout>();
    key->layout = sprite;
    layer->AddKeyFrame(key);
    sprite->Attach(layer);
    auto* line = new Act::TimeLine();
    line->entries = {{1, 2}};
    layer->extraObjects.emplace_back(line);
    float roll = 3;
    layer->floats[0] = &roll;
    layer->currentKey = 0;

    std::shared_ptr<Act::Layer> clone = layer->Clone();
    ASSERT_TRUE(clone);
    clone->ReleaseSelfRef();
    EXPECT_EQ(clone->parentID, -1);
    EXPECT_FALSE(clone->parent.lock());
    EXPECT_EQ(clone->ownerAct, nullptr);
    EXPECT_EQ(clone->currentKey, -1);
    EXPECT_EQ(clone->floats[0], nullptr);
    EXPECT_TRUE(clone->scriptInstance.IsNull());
    EXPECT_TRUE(clone->script.GetFilePath().empty());
    std::string text;
    clone->script.GetText(text);
    EXPECT_EQ(text, "a <- 1;");
    auto* cs = dynamic_cast<Act::SpriteLayout*>(clone->FirstLayout());
    ASSERT_NE(cs, nullptr);
    EXPECT_NE(cs, sprite.get());
    EXPECT_EQ(cs->owner.lock(), clone);
    cs->alpha = 0.25f;
    EXPECT_EQ(sprite->alpha, 1.0f);
    ASSERT_EQ(clone->extraObjects.size(), 1u);
    EXPECT_EQ(dynamic_cast<Act::TimeLine*>(clone->extraObjects[0].get())->entries, line->entries);
    // A key frame without a layout clones without one.
    Act::KeyFrame bare;
    Act::KeyFrame* copy = bare.Clone();
    EXPECT_FALSE(copy->layout);
    copy->Release();
    // A time line not read from a block starts with keyIndex 0.
    EXPECT_EQ(Act::TimeLine().keyIndex, 0);
}

// A parent "P" with a sprite layout and a child "alpha" bound into the table ::E.
class LayerScriptTest : public ActDocTest {
protected:
    void SetUp() override {
        image_ = acttest::Fresh<Act::ImageResource>();
        image_->src_width = 64;
        image_->src_height = 32;
        parent_ = NewLayer("P", 1);
        child_ = NewLayer("alpha", 2);
        ASSERT_TRUE(child_->SetParent(parent_));
        parent_->resource = image_;
        auto* key = NewKey(0, 10);
        layout_ = std::make_shared<Act::SpriteLayout>();
        key->layout = layout_;
        parent_->AddKeyFrame(key);
        layout_->Attach(parent_);
        parent_->script.SetText(kScript, sizeof kScript - 1);
        ASSERT_EQ(Exec("::E <- {};"), "");
        env_ = Sqrat::RootTable(vm_).GetSlot("E");
    }
    void TearDown() override {
        for (const auto& l : {parent_, child_}) {
            if (l) l->ClearScriptEnv();
        }
    }
    static constexpr char kScript[] =
        "function OnOK() { ::ok <- layer.stName; }\n"
        "function OnCancel(extra) {}\n";

    std::shared_ptr<Act::ImageResource> image_;
    std::shared_ptr<Act::Layer> parent_;
    std::shared_ptr<Act::Layer> child_;
    std::shared_ptr<Act::SpriteLayout> layout_;
    Sqrat::Object env_;
};

TEST_F(LayerScriptTest, MembersAliasesChildrenAndEvents) {
    EXPECT_EQ(child_->OnOK(), E_FAIL);  // unbound
    EXPECT_EQ(parent_->Update(), E_FAIL);
    ASSERT_EQ(parent_->BindScriptEnv(env_), S_OK);
    EXPECT_EQ(Eval("typeof ::E.P"), "Act::Layer");
    EXPECT_EQ(Eval("::E.P.script.alpha.stName"), "alpha");  // the child's slot in the layer table
    EXPECT_EQ(Eval("::E.P.script.layer == ::E.P"), "true");

    // "x" and "dst_x" are one member.
    ASSERT_EQ(Exec("::E.P.x = 12.5;"), "");
    EXPECT_EQ(parent_->dst_x, 12.5f);
    EXPECT_EQ(Eval("::E.P.dst_x"), "12.5");
    EXPECT_EQ(Eval("::E.P.xPrev"), "0");
    // Alias entries read null and ignore writes until the layout binds.
    EXPECT_EQ(Eval("::E.P.roll_x"), "null");
    ASSERT_EQ(Exec("::E.P.roll_x = 45;"), "");
    EXPECT_EQ(layout_->roll_x, 0.0f);
    ASSERT_EQ(layout_->BindScript(), S_OK);
    ASSERT_EQ(Exec("::E.P.roll_x = 45; ::E.P.colorR = 300;"), "");
    EXPECT_EQ(layout_->roll_x, 45.0f);
    EXPECT_EQ(layout_->colorR, 300);  // the layer's alias does not clamp
    ASSERT_EQ(Exec("::E.P.layout.colorR = 300; ::E.P.layout.colorG = -5;"), "");
    EXPECT_EQ(layout_->colorR, 255);
    EXPECT_EQ(layout_->colorG, 0);
    EXPECT_EQ(Eval("::E.P.script.layout.roll_x"), "45");

    // A child name wins over a layout member of the same name.
    parent_->currentKey = 0;
    EXPECT_EQ(Eval("typeof ::E.P.alpha"), "Act::Layer");
    EXPECT_EQ(Eval("::E.P.cor_x"), "0");  // the layout's member, through the lookup
    EXPECT_EQ(Eval("::E.P.GetChildCount()"), "1");
    EXPECT_EQ(Eval("::E.P.GetChild(0).stName"), "alpha");
    EXPECT_EQ(Eval("::E.P.GetChild(1)"), "null");
    EXPECT_EQ(Eval("::E.P.width"), "64");
    EXPECT_EQ(Eval("::E.P.height"), "32");
    EXPECT_EQ(Eval("::E.alpha"), "error: the index 'alpha' does not exist");
    EXPECT_NE(Eval("::E.P.nothing").find("error"), std::string::npos);

    // Navigation events reach the layer script.
    EXPECT_EQ(parent_->OnOK(), S_OK);
    EXPECT_EQ(Eval("::ok"), "P");
    EXPECT_EQ(parent_->OnNextItem(), E_FAIL);   // no such function
    EXPECT_EQ(parent_->OnCancel(), E_FAIL);     // it wants a parameter: logged, not thrown
    EXPECT_EQ(Eval("::E.P.SetFocus(1)"), "error: Invalid arguments.");
    EXPECT_EQ(Eval("::E.P.SetFocus()"), "null");

    // Update copies the position into prev.
    EXPECT_EQ(parent_->Update(), S_OK);
    EXPECT_EQ(parent_->prev_x, 12.5f);

    // Clearing drops the table and the layout.
    ASSERT_EQ(parent_->ClearScriptEnv(), S_OK);
    EXPECT_EQ(Eval("::E.P.script"), "null");
    EXPECT_EQ(Eval("::E.P.layout"), "null");
    EXPECT_EQ(parent_->OnOK(), E_FAIL);
}

TEST_F(LayerScriptTest, InstancesOfDeadLayersAndLayoutsAnswerNull) {
    ASSERT_EQ(parent_->BindScriptEnv(env_), S_OK);
    ASSERT_EQ(layout_->BindScript(), S_OK);
    ASSERT_EQ(Exec("::kept <- ::E.P.alpha; ::lay <- ::E.P.layout;"), "");
    child_->ClearScriptEnv();
    child_.reset();
    parent_->keyFrames.clear();
    layout_.reset();
    EXPECT_EQ(parent_->floats[0], nullptr);  // the dead layout unhooked the alias table
    EXPECT_NE(Eval("::kept.stName").find("released"), std::string::npos);
    EXPECT_NE(Eval("::lay.alpha").find("released"), std::string::npos);
    EXPECT_EQ(Eval("::E.P.roll_x"), "null");
}

}  // namespace
