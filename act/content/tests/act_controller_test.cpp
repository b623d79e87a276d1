// The act controller: IDs, inserting, moving, swapping and removing layers and resources, and the
// tree order it keeps.
#include <gtest/gtest.h>

#include "act/content/act_controller.h"
#include "act/content/image_resource.h"
#include "act/content/tests/act_doc_fixture.h"

namespace {

using acttest::ActDocTest;
using acttest::NewLayer;

// Layer names in list order, so a whole order can be compared in one expectation.
std::vector<std::string> Names(const Act::ActData& act) {
    std::vector<std::string> out;
    for (const auto& l : act.layers) out.push_back(l->stName);
    return out;
}

// Every layer comes after its parent.
bool TreeOrdered(const Act::ActData& act) {
    // A layer whose parent has expired counts as a root; a parent missing from the list, or found
    // at a later index than its child, fails the check.
    for (std::size_t i = 0; i < act.layers.size(); ++i) {
        auto p = act.layers[i]->parent.lock();
        if (!p) continue;
        const auto at = std::find(act.layers.begin(), act.layers.end(), p);
        if (at == act.layers.end() || static_cast<std::size_t>(at - act.layers.begin()) > i) return false;
    }
    return true;
}

TEST_F(ActDocTest, ControllerIDsAndInsertion) {
    Act::ActData act;
    Act::ActController c(&act);
    // A null layer is refused with -1; otherwise the returned value is the index the layer landed
    // at, as GetLayer(1) == f below confirms.
    EXPECT_EQ(c.AddLayer(nullptr, false), -1);
    auto a = NewLayer("a", -1);
    EXPECT_EQ(c.AddLayer(a, false), 0);
    EXPECT_EQ(a->layerID, 1);  // an empty act gives 1
    EXPECT_EQ(a->ownerAct, &act);
    // IDs 3 and 7 are set on the list directly, past the controller; the next ID is one above the
    // highest present, so d gets 8.
    act.layers[0]->layerID = 3;
    auto b = NewLayer("b", 7);
    act.layers.push_back(b);
    auto d = NewLayer("d", -1);
    EXPECT_EQ(c.AddLayer(d, true), 0);
    EXPECT_EQ(d->layerID, 8);

    for (int i = 0; i < 2; ++i) act.layers.push_back(NewLayer("x" + std::to_string(i), 20 + i));
    act.layers.back()->ownerAct = &act;
    auto e = NewLayer("e", -1);
    // A negative index puts the layer first; with 20 and 21 the highest IDs, e gets 22.
    EXPECT_EQ(c.InsertLayer(-4, e), 0);
    EXPECT_EQ(e->layerID, 22);
    auto f = NewLayer("f", -1);
    // An index past the end appends: six layers precede f, so it lands at 6 and takes ID 23.
    EXPECT_EQ(c.InsertLayer(99, f), 6);
    // Moving keeps the ID; a layer of another act is refused.
    EXPECT_EQ(c.InsertLayer(1, f), 1);
    EXPECT_EQ(f->layerID, 23);
    EXPECT_EQ(c.GetLayerCount(), 7);
    Act::ActData other;
    auto foreign = NewLayer("foreign", 4);
    foreign->ownerAct = &other;
    EXPECT_EQ(c.InsertLayer(0, foreign), -1);
    EXPECT_EQ(c.InsertLayer(0, nullptr), -1);
    EXPECT_EQ(c.GetLayer(1), f.get());
    EXPECT_EQ(c.GetLayer(7), nullptr);
    EXPECT_EQ(c.GetLayer(-1), nullptr);
}

// Added leaves first; once parents are set, rebuilding puts each root in list order followed by
// its descendants, turning grandchild, other, child, root into other, root, child, grandchild.
TEST_F(ActDocTest, ControllerRemovesSwapsAndKeepsTreeOrder) {
    Act::ActData act;
    Act::ActController c(&act);
    auto root = NewLayer("root", -1);
    auto child = NewLayer("child", -1);
    auto grandchild = NewLayer("grandchild", -1);
    auto other = NewLayer("other", -1);
    for (const auto& l : {grandchild, other, child, root}) c.AddLayer(l, false);
    ASSERT_TRUE(child->SetParent(root));
    ASSERT_TRUE(grandchild->SetParent(child));
    EXPECT_TRUE(c.RebuildLayerOrder());
    EXPECT_EQ(Names(act), (std::vector<std::string>{"other", "root", "child", "grandchild"}));
    EXPECT_TRUE(TreeOrdered(act));

    // A swap that would break tree order, the same index twice and an index out of range are all
    // refused.
    EXPECT_FALSE(c.SwapLayers(1, 2));  // root and its child
    EXPECT_FALSE(c.SwapLayers(1, 1));
    EXPECT_FALSE(c.SwapLayers(0, 9));
    // Swapping a root moves its whole subtree: other and the three-layer root tree trade places.
    EXPECT_TRUE(c.SwapLayers(0, 1));
    EXPECT_EQ(Names(act), (std::vector<std::string>{"root", "child", "grandchild", "other"}));
    EXPECT_TRUE(TreeOrdered(act));

    act.templateLayerID = child->layerID;
    // With the test's reference dropped, the act is grandchild's last owner, so expiry shows that
    // removal released it.
    std::weak_ptr<Act::Layer> watch = grandchild;
    grandchild.reset();
    EXPECT_FALSE(c.RemoveLayer(4));
    // Removal takes the descendants too and resets a template ID that pointed into the removed
    // subtree.
    EXPECT_TRUE(c.RemoveLayer(1));  // child and grandchild
    EXPECT_EQ(Names(act), (std::vector<std::string>{"root", "other"}));
    EXPECT_EQ(act.templateLayerID, -1);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(root->GetChildCount(), 0);
}

TEST_F(ActDocTest, ControllerResources) {
    Act::ActData act;
    Act::ActController c(&act);
    EXPECT_EQ(c.AddResource(nullptr), -1);
    auto a = acttest::Fresh<Act::ImageResource>();
    auto b = acttest::Fresh<Act::ImageResource>();
    EXPECT_EQ(c.AddResource(a), 0);
    EXPECT_EQ(c.AddResource(b), 1);
    EXPECT_EQ(a->resourceID, 1);
    EXPECT_EQ(b->resourceID, 2);
    auto layer = NewLayer("l", -1);
    c.AddLayer(layer, false);
    ASSERT_EQ(layer->SetResource(b), Act::S_OK);
    EXPECT_FALSE(c.RemoveResourceByID(9));
    // Removing by ID also unlinks the resource from the layer that held it.
    EXPECT_TRUE(c.RemoveResourceByID(2));
    EXPECT_FALSE(layer->resource);
    EXPECT_EQ(c.GetResourceCount(), 1);
    EXPECT_EQ(c.GetResource(0), a);
    EXPECT_FALSE(c.GetResource(1));
    // Index 3 is out of range; once index 0 goes, ID 1 is gone as well.
    EXPECT_FALSE(c.RemoveResource(3));
    EXPECT_TRUE(c.RemoveResource(0));
    EXPECT_FALSE(c.RemoveResourceByID(1));
}

}  // namespace
