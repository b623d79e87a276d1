// Act files and documents: the stored bytes, round trips, the reader's edge cases and mends
// (time lines, cycles, external script names, compiled scripts), post-processing and clones.
#include <gtest/gtest.h>

#include <filesystem>

#include "act/content/act_data.h"
#include "act/content/image_resource.h"
#include "act/content/render_target.h"
#include "act/content/reserved_layout.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/act_doc_fixture.h"

namespace {

using acttest::ActDocTest;
using acttest::NewKey;
using acttest::NewLayer;
using namespace qvtools;

// The document's stored fields at their default values, sorted by name as the expected property
// blocks are built.
std::vector<ActValue> DocumentValues() {
    return SortedByName({ActInt("resolutionMs", 16), ActInt("screenWidth", 1280), ActInt("screenHeight", 720),
                         ActString("stName", "newact"), ActFloat("offsetX", 0), ActFloat("offsetY", 0),
                         ActInt("marginLeft", 128), ActInt("marginTop", 128), ActInt("marginRight", 128),
                         ActInt("marginBottom", 128), ActBool("visible", true), ActInt("templateLayerID", -1),
                         ActBool("loop", true), ActInt("canvasR", 255), ActInt("canvasG", 255),
                         ActInt("canvasB", 255), ActInt("canvasA", 255), ActBool("autostart", false),
                         ActBool("use_external_script", false)});
}

// A layer's values as stored, with "useKeyTimeline" left out when asked.
std::vector<ActValue> LayerValues(const std::string& name, int id, int parentID, bool debugOnly = false,
                                  bool withTimeline = true, float x = 0) {
    // Default layer fields; dst_x takes x so that a key frame built from the layer's position can
    // be checked.
    std::vector<ActValue> v = {ActInt("resourceID", -1), ActInt("layerID", id), ActString("stName", name),
                               ActBool("visible", true), ActInt("parentID", parentID),
                               ActBool("debugOnly", debugOnly), ActFloat("dst_x", x), ActFloat("dst_y", 0),
                               ActFloat("dst_z", 0), ActFloat("prev_x", 0), ActFloat("prev_y", 0),
                               ActFloat("prev_z", 0), ActFloat("ox", 0), ActFloat("oy", 0), ActFloat("oz", 0),
                               ActBool("expand", true), ActInt("sampling_filter", 1)};
    // Without useKeyTimeline the reader replaces the stored key frames with one built from the
    // layer (see the edge cases).
    if (withTimeline) v.push_back(ActBool("useKeyTimeline", true));
    return SortedByName(v);
}

// Little-endian: 0x01020304 becomes 04 03 02 01.
void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A layer object as a child: the block, key frames [begin, begin + length) at x 7 without
// layouts, no extra objects, an empty script.
void PutLayer(Bytes& out, const std::vector<ActValue>& values, const std::vector<std::pair<int, int>>& keys = {}) {
    PutClassHash(out, "Layer");
    PutPropertyBlock(out, values);
    PutU32(out, static_cast<std::uint32_t>(keys.size()));
    for (const auto& [begin, length] : keys) {
        PutClassHash(out, "KeyFrame");
        PutPropertyBlock(out, SortedByName({ActInt("beginFrame", begin), ActInt("activeLength", length),
                                            ActFloat("layerX", 7), ActFloat("layerY", 0), ActFloat("layerZ", 0),
                                            ActInt("resourceID", -1), ActString("scriptFunction", "")}));
        // Zero: no layout follows the key frame.
        out.push_back(0);
    }
    PutU32(out, 0);
    PutScriptObject(out, {});
}

// A whole document: header with `skipped` padding bytes and the given version, document fields, an
// empty script, the layer objects each writer appends, then a closing zero count.
Bytes DocumentWithLayers(const std::vector<std::function<void(Bytes&)>>& layers, std::uint32_t skipped = 0,
                         std::uint32_t version = 1) {
    Bytes out;
    PutActHeader(out, skipped, 0xEE, version);
    PutPropertyBlock(out, DocumentValues());
    PutScriptObject(out, {});
    PutU32(out, static_cast<std::uint32_t>(layers.size()));
    for (const auto& put : layers) put(out);
    PutU32(out, 0);
    return out;
}

// The writer's output must equal this hand-built file byte for byte.
TEST_F(ActDocTest, StoredBytesFollowTheFileTables) {
    Act::ActData act;
    auto layer = NewLayer("Layer_", -1);
    layer->AddKeyFrame(NewKey(0, 1));
    auto* line = new Act::TimeLine();
    line->beginTime = 3;
    line->entries = {{1, 2}};
    // One time line with one entry, so its count and entry bytes appear in the output.
    layer->extraObjects.emplace_back(line);
    Adopt(act, layer);

    Bytes expected;
    PutActHeader(expected, 0, 0x5A);
    PutPropertyBlock(expected, DocumentValues());
    PutScriptObject(expected, {});
    PutU32(expected, 1);
    PutClassHash(expected, "Layer");
    PutPropertyBlock(expected, LayerValues("Layer_", -1, -1));
    PutU32(expected, 1);
    PutClassHash(expected, "KeyFrame");
    PutPropertyBlock(expected, SortedByName({ActInt("beginFrame", 0), ActInt("activeLength", 1), ActFloat("layerX", 0),
                                             ActFloat("layerY", 0), ActFloat("layerZ", 0), ActInt("resourceID", -1),
                                             ActString("scriptFunction", "")}));
    expected.push_back(0);  // no layout
    PutU32(expected, 1);
    PutClassHash(expected, "TimeLine");
    // The time line's block, then its entry count and the pair {1, 2} as two 32-bit values.
    PutPropertyBlock(expected, SortedByName({ActInt("beginTime", 3), ActInt("timeLength", 0), ActInt("keyIndex", 0)}));
    PutU32(expected, 1);
    PutU32(expected, 1);
    PutU32(expected, 2);
    // The layer's empty script, then the document's closing zero count.
    PutScriptObject(expected, {});
    PutU32(expected, 0);
    EXPECT_EQ(acttest::ActFileBytes(act), expected);
}

// Saves a parent/child tree with a sprite and a reserved layout, a time line and a resource,
// reloads the bytes and checks that each is rebuilt and relinked.
TEST_F(ActDocTest, RoundTripKeepsTreeKeyFramesLayoutsTimeLinesAndResources) {
    Act::ActData act;
    act.stName = "title";
    act.screenWidth = 640;
    act.script.SetText("x <- 1;", 7);
    auto root = NewLayer("root", 1);
    auto child = NewLayer("child", 2, 1);
    child->dst_x = 4;
    child->resourceID = 5;
    child->script.SetText("y <- 2;", 7);
    auto* key = NewKey(2, 3, 1.5f, 2.5f, 5);
    auto sprite = std::make_shared<Act::SpriteLayout>();
    sprite->alpha = 0.5f;
    sprite->cor_x = 9;
    key->layout = sprite;
    child->AddKeyFrame(key);
    auto* reserved = NewKey(0, 1);
    auto r = std::make_shared<Act::ReservedLayout>();
    r->st_layout_name = "slot";
    reserved->layout = r;
    root->AddKeyFrame(reserved);
    auto* line = new Act::TimeLine();
    line->keyIndex = 4;
    line->entries = {{7, 8}, {9, 10}};
    child->extraObjects.emplace_back(line);
    Adopt(act, root);
    Adopt(act, child);
    // Its ID matches the child's resourceID, so loading can link the two.
    auto image = acttest::Fresh<Act::ImageResource>();
    image->resourceID = 5;
    image->stTextureName = "img.png";
    act.resources.push_back(image);

    auto loaded = Load(acttest::ActFileBytes(act));
    ASSERT_EQ(loaded->layers.size(), 2u);
    EXPECT_EQ(loaded->stName, "title");
    EXPECT_EQ(loaded->screenWidth, 640);
    std::string text;
    loaded->script.GetText(text);
    EXPECT_EQ(text, "x <- 1;");
    const auto& c = loaded->layers[1];
    // Parent and child are linked again from the stored parentID, in both directions.
    EXPECT_EQ(c->parent.lock(), loaded->layers[0]);
    EXPECT_EQ(loaded->layers[0]->GetChild(0), c);
    EXPECT_EQ(c->ownerAct, loaded.get());
    ASSERT_EQ(loaded->resources.size(), 1u);
    // resourceID 5 resolves to the loaded resource object, not the saved one.
    EXPECT_EQ(c->resource, loaded->resources[0]);
    ASSERT_EQ(c->GetKeyFrameCount(), 1);
    const Act::KeyFrame* k = c->GetKeyFrame(0);
    EXPECT_EQ(k->beginFrame, 2);
    EXPECT_EQ(k->layerY, 2.5f);
    auto* s = dynamic_cast<Act::SpriteLayout*>(k->layout.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->alpha, 0.5f);
    EXPECT_EQ(s->cor_x, 9);
    // Loading sets the sprite's centre flag and links it back to its layer.
    EXPECT_TRUE(s->centreInitialised);
    EXPECT_EQ(s->owner.lock(), c);
    // The reserved layout stays: no class is registered under "root".
    auto* kept = dynamic_cast<Act::ReservedLayout*>(loaded->layers[0]->FirstLayout());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->st_layout_name, "slot");
    // Time lines are written as the reader expects them.
    ASSERT_EQ(c->extraObjects.size(), 1u);
    auto* l = dynamic_cast<Act::TimeLine*>(c->extraObjects[0].get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->keyIndex, 4);
    // `line` is still owned by the saved child, so its entries serve as the expected values.
    EXPECT_EQ(l->entries, line->entries);
    c->script.GetText(text);
    EXPECT_EQ(text, "y <- 2;");
}

// Each case loads a built document and checks the ok flag, the layer count and, where keyBegin is
// not -1, the first key frame.
TEST_F(ActDocTest, FileEdgeCases) {
    // The layer sits at dst_x 3 with one key frame at 5 of length 2, placed at x 7.
    auto plain = [](Bytes& out) { PutLayer(out, LayerValues("a", 1, -1, false, true, 3), {{5, 2}}); };
    // Two key frames are stored, yet the reader yields one at 0 of length 1 placed at the layer's
    // dst_x of 3.
    auto noTimeline = [](Bytes& out) { PutLayer(out, LayerValues("a", 1, -1, false, false, 3), {{5, 2}, {9, 4}}); };
    // A non-layer object in the layer list is passed over; the layer after it still loads.
    auto notALayer = [](Bytes& out) {
        PutClassHash(out, "TimeLine");
        PutPropertyBlock(out, SortedByName({ActInt("beginTime", 0), ActInt("timeLength", 0), ActInt("keyIndex", 0)}));
        PutU32(out, 0);
    };
    auto legacy = [](Bytes& out) {
        Bytes layer;
        PutLayer(layer, LayerValues("a", 1, -1));
        PutClassHash(out, ".?AVCActLayer@@");
        // Skips the four bytes of PutLayer's class hash so that the layer data follows the legacy
        // class name instead.
        out.insert(out.end(), layer.begin() + 4, layer.end());
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        std::size_t layers;
        int keyBegin;    // first key frame's begin, -1: not looked at
        int keyLength;
        float keyX;
    } cases[] = {
        {"plain", DocumentWithLayers({plain}), true, 1, 5, 2, 7},
        {"header padding", DocumentWithLayers({plain}, 8), true, 1, 5, 2, 7},
        {"version 2", DocumentWithLayers({plain}, 0, 2), false, 0, -1, 0, 0},
        {"no useKeyTimeline", DocumentWithLayers({noTimeline}), true, 1, 0, 1, 3},
        {"object of another class", DocumentWithLayers({notALayer, plain}), true, 1, 5, 2, 7},
        {"legacy class name", DocumentWithLayers({legacy}), true, 1, -1, 0, 0},
        {"cut short", [&] {
             Bytes b = DocumentWithLayers({plain});
             b.resize(b.size() - 3);
             return b;
         }(), false, 1, -1, 0, 0},
    };
    // A wrong first byte must fail the load.
    Bytes badMagic = DocumentWithLayers({plain});
    badMagic[0] = 'B';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto act = Load(c.bytes, false, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(act->layers.size(), c.layers);
        if (c.keyBegin >= 0 && !act->layers.empty()) {
            const Act::KeyFrame* k = act->layers[0]->GetKeyFrame(0);
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->beginFrame, c.keyBegin);
            EXPECT_EQ(k->activeLength, c.keyLength);
            EXPECT_EQ(k->layerX, c.keyX);
            // Every checked layer reads as using the key time line, whether or not the flag was
            // stored.
            EXPECT_TRUE(act->layers[0]->useKeyTimeline);
        }
    }
    bool ok = true;
    Load(badMagic, false, &ok);
    EXPECT_FALSE(ok);
    Act::ActData missing;
    // A missing file and a null path both return false.
    EXPECT_FALSE(missing.LoadActFile(dir_.Path("none.act").c_str(), false));
    EXPECT_FALSE(missing.LoadActFile(nullptr, false));
}

// Which layers survive loading with and without keepAll, and which parent each is linked to;
// debug-only layers are dropped when keepAll is false.
TEST_F(ActDocTest, DroppingAndParents) {
    auto layer = [](std::string name, int id, int parent, bool debug) {
        return [=](Bytes& out) { PutLayer(out, LayerValues(name, id, parent, debug)); };
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool keepAll;
        std::vector<std::string> kept;          // in list order
        std::vector<std::string> parents;       // of each kept layer ("" for none)
    } cases[] = {
        {"debug parent drops its child", DocumentWithLayers({layer("A", 1, -1, true), layer("B", 2, 1, false)}), false,
         {}, {}},
        {"keepAll keeps both", DocumentWithLayers({layer("A", 1, -1, true), layer("B", 2, 1, false)}), true,
         {"A", "B"}, {"", "A"}},
        {"child before its debug parent stays",
         DocumentWithLayers({layer("B", 2, 1, false), layer("A", 1, -1, true)}), false, {"B"}, {""}},
        {"unknown parent", DocumentWithLayers({layer("B", 2, 9, false)}), false, {"B"}, {""}},
        {"cycle through parentID", DocumentWithLayers({layer("A", 1, 2, false), layer("B", 2, 1, false)}), false,
         {"A", "B"}, {"B", ""}},
        {"own parent", DocumentWithLayers({layer("A", 1, 1, false)}), false, {"A"}, {""}},
        {"first of equal IDs is the parent",
         DocumentWithLayers({layer("A", 1, -1, false), layer("A2", 1, -1, false), layer("B", 2, 1, false)}), false,
         {"A", "A2", "B"}, {"", "", "A"}},
    };
    // In the third case B names the dropped A but is stored before it, so B stays without a
    // parent, while in the first B follows A and is dropped with it. In the cycle only A's link to
    // B survives; a self-parent or an unknown ID leaves no parent; of two layers sharing ID 1 the
    // first becomes the parent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        // Dropping layers is no error, so ok must hold in every case.
        auto act = Load(c.bytes, c.keepAll, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(act->layers.size(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(act->layers[i]->stName, c.kept[i]);
            auto p = act->layers[i]->parent.lock();
            // An absent parent compares as the empty name.
            EXPECT_EQ(p ? p->stName : "", c.parents[i]);
            float x = 0, y = 0, z = 0;
            act->layers[i]->GetWorldPosition(&x, &y, &z);  // ends on every tree
        }
    }
}

// Backslashes become slashes and a trailing .act is dropped; dots in directory names and paths
// without an extension are kept.
TEST_F(ActDocTest, BasePaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"data\\act\\title.act", "data/act/title"}, {"data/v1.2/title", "data/v1.2/title"},
        {"C:\\acts\\menu.act", "C:/acts/menu"},     {"acts.v2/menu", "acts.v2/menu"},
        {"menu.act", "menu"},                       {"", ""}};
    for (const auto& [path, base] : cases) EXPECT_EQ(Act::ActData::BasePathOf(path), base) << path;
    // Names with a slash or backslash, any ".." anywhere, "." alone and the empty name are
    // refused.
    const std::pair<const char*, bool> names[] = {{"menu", true},  {"../x", false}, {"..", false}, {".", false},
                                                  {"a/b", false},  {"a\\b", false}, {"", false},  {"a..b", false},
                                                  {"Layer_", true}};
    for (const auto& [name, safe] : names) EXPECT_EQ(Act::ActData::IsSafeScriptName(name), safe) << name;
}

// With use_external_script, saving puts the global script in <base>.global.nut and the safely
// named layer's script in <base>.<name>.nut; the layer named "../x" is written to no file.
TEST_F(ActDocTest, ExternalScripts) {
    Act::ActData act;
    act.use_external_script = true;
    act.basePath = dir_.Path("acts/title");
    act.script.SetText("g <- 1;", 7);
    auto menu = NewLayer("menu", 1);
    menu->script.SetText("m <- 1;", 7);
    auto evil = NewLayer("../x", 2);
    evil->script.SetText("e <- 1;", 7);
    Adopt(act, menu);
    Adopt(act, evil);
    dir_.MakeDir("acts");
    // Saving the act writes the .nut files alongside the returned bytes.
    const Bytes bytes = acttest::ActFileBytes(act);
    EXPECT_EQ(dir_.Read("acts/title.global.nut"), "g <- 1;");
    EXPECT_EQ(dir_.Read("acts/title.menu.nut"), "m <- 1;");
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("acts/title.../x.nut")));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("x.nut")));
    // The directory holds only the two expected files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path("acts")), {}), 2);

    // Loaded: the external files win over the embedded text; the unsafe name keeps its own.
    dir_.Write("acts/title.global.nut", "g <- 2;");
    dir_.Write("acts/title.menu.nut", "m <- 2;");
    // A file named x.nut exists, so that any read of it for the unsafe name would show in the
    // text.
    dir_.Write("x.nut", "e <- 2;");
    // The act's path; BasePathOf turns it into acts/title, the prefix of the script files.
    auto loaded = Load(bytes, false, nullptr, "acts/title.act");
    ASSERT_EQ(loaded->layers.size(), 2u);
    std::string text;
    loaded->script.GetText(text);
    EXPECT_EQ(text, "g <- 2;");
    loaded->layers[0]->script.GetText(text);
    EXPECT_EQ(text, "m <- 2;");
    loaded->layers[1]->script.GetText(text);
    EXPECT_EQ(text, "e <- 1;");
    // Without the flag the files are not read.
    act.use_external_script = false;
    auto plain = Load(acttest::ActFileBytes(act), false, nullptr, "acts/title.act");
    plain->script.GetText(text);
    EXPECT_EQ(text, "g <- 1;");
}

// A global script flagged as compiled is not written to c.global.nut, and Clone copies its bytes
// unchanged.
TEST_F(ActDocTest, CompiledGlobalScriptIsNeitherWrittenOutNorLostByClone) {
    Act::ActData act;
    act.use_external_script = true;
    act.basePath = dir_.Path("c");
    const std::uint8_t bytecode[] = {0xFA, 0xFA, 1, 2, 3};
    act.script.SetText(reinterpret_cast<const char*>(bytecode), sizeof bytecode);
    act.script.SetCompiled(true);
    acttest::ActFileBytes(act);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("c.global.nut")));
    std::unique_ptr<Act::ActData> clone(act.Clone());
    ASSERT_TRUE(clone);
    EXPECT_TRUE(std::equal(clone->script.GetData().begin(), clone->script.GetData().end(),
                           act.script.GetData().begin(), act.script.GetData().end()));
}

// Serialize must report failure whichever write runs out of budget, and succeed once the budget
// covers the whole output.
TEST_F(ActDocTest, WriteFailuresPropagate) {
    Act::ActData act;
    auto layer = NewLayer("a", 1);
    layer->AddKeyFrame(NewKey(0, 1));
    layer->extraObjects.emplace_back(new Act::TimeLine());
    Adopt(act, layer);
    // The budget at which Serialize succeeds; budgets from 0 upward in steps of 7 below it must
    // all fail.
    const std::size_t full = acttest::ActFileBytes(act).size() - 12;
    // A writer that refuses every byte after a budget.
    class Budget : public Act::IFileIO {
    public:
        explicit Budget(std::size_t n) : left_(n) {}
        bool Open(const char*) override { return false; }
        bool Read(void*, std::uint32_t) override { return false; }
        // A write larger than what is left fails whole and writes nothing.
        bool Write(const void*, std::uint32_t size) override {
            if (size > left_) return false;
            left_ -= size;
            pos_ += size;
            return true;
        }
        // Seek only reports the bytes written so far.
        std::uint64_t Seek(std::uint32_t, int) override { return pos_; }
        void Close() override {}
        bool QueryHandle(const std::type_info&, void**) override { return false; }
        std::int64_t Size() override { return -1; }

    private:
        std::size_t left_;
        std::uint64_t pos_ = 0;
    };
    for (std::size_t budget = 0; budget < full; budget += 7) {
        Budget w(budget);
        EXPECT_FALSE(act.Serialize(&w)) << budget;
    }
    Budget enough(full);
    EXPECT_TRUE(act.Serialize(&enough));
}

// A ReservedLayout stored under a layer named "SpriteLayout" or ".?AVC2DLayout@@" loads as a
// SpriteLayout owned by that layer; the other names keep the reserved layout.
TEST_F(ActDocTest, ReservedLayoutGivesWayToTheClassOfTheLayersName) {
    auto layer = [](const char* name) {
        return [name](Bytes& out) {
            PutClassHash(out, "Layer");
            PutPropertyBlock(out, LayerValues(name, 1, -1));
            PutU32(out, 1);
            PutClassHash(out, "KeyFrame");
            // A key frame block with beginFrame alone.
            PutPropertyBlock(out, {ActInt("beginFrame", 0)});
            // One: a layout object follows.
            out.push_back(1);
            PutClassHash(out, "ReservedLayout");
            PutPropertyBlock(out, {ActString("st_layout_name", "n")});
            PutU32(out, 0);
            PutScriptObject(out, {});
        };
    };
    struct Case {
        const char* name;
        bool sprite;
    } cases[] = {{"SpriteLayout", true}, {".?AVC2DLayout@@", true}, {"Layer", false}, {"other", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto act = Load(DocumentWithLayers({layer(c.name)}));
        ASSERT_EQ(act->layers.size(), 1u);
        Act::LayerLayout* l = act->layers[0]->FirstLayout();
        EXPECT_EQ(dynamic_cast<Act::SpriteLayout*>(l) != nullptr, c.sprite);
        EXPECT_EQ(dynamic_cast<Act::ReservedLayout*>(l) != nullptr, !c.sprite);
        if (auto* s = dynamic_cast<Act::SpriteLayout*>(l)) {
            EXPECT_EQ(s->owner.lock(), act->layers[0]);
        }
    }
}

// Clone copies the canvas colour but resets templateLayerID to -1 and autostart to false; layers
// and resources are new objects linked to each other and to the clone, and the originals gain no
// children.
TEST_F(ActDocTest, CloneLinksItsOwnLayersAndResources) {
    Act::ActData act;
    act.templateLayerID = 3;
    act.autostart = true;
    act.canvasR = 7;
    auto parent = NewLayer("p", 1);
    auto child = NewLayer("c", 2);
    Adopt(act, parent);
    Adopt(act, child);
    ASSERT_TRUE(child->SetParent(parent));
    auto image = acttest::Fresh<Act::ImageResource>();
    image->resourceID = 4;
    act.resources.push_back(image);
    child->resourceID = 4;
    child->resource = image;

    std::unique_ptr<Act::ActData> clone(act.Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->canvasR, 7);
    EXPECT_EQ(clone->templateLayerID, -1);
    EXPECT_FALSE(clone->autostart);
    ASSERT_EQ(clone->layers.size(), 2u);
    const auto& cp = clone->layers[0];
    const auto& cc = clone->layers[1];
    EXPECT_NE(cc, child);
    EXPECT_EQ(cc->parent.lock(), cp);
    EXPECT_EQ(cp->GetChild(0), cc);
    EXPECT_EQ(parent->GetChildCount(), 1);
    EXPECT_EQ(cc->ownerAct, clone.get());
    ASSERT_EQ(clone->resources.size(), 1u);
    EXPECT_EQ(cc->resource, clone->resources[0]);
    EXPECT_NE(cc->resource, image);
}

TEST_F(ActDocTest, ResolveDeferAndDeviceState) {
    Act::ActData act;
    auto image = acttest::Fresh<Act::ImageResource>();  // no texture name: its load fails
    auto target = acttest::Fresh<Act::RenderTarget>();
    target->image_width = 8;
    target->image_height = 4;
    act.resources = {target, image};

    // With deferral the call succeeds but only marks the resolution pending for the next
    // OnDeviceReset.
    EXPECT_TRUE(act.ResolveResources("base", true));
    EXPECT_TRUE(act.resolvePending);
    EXPECT_FALSE(target->handle);
    EXPECT_FALSE(act.OnDeviceReset());  // the pending resolution: the image fails
    // The image's failure does not keep the render target from getting its handle.
    EXPECT_TRUE(target->handle);
    EXPECT_EQ(act.resourceBasePath, "base");
    EXPECT_FALSE(act.resolvePending);

    act.resources = {target};
    EXPECT_FALSE(act.OnDeviceReset());  // nothing lost, nothing pending
    // Losing the device releases the target's handle; a second loss finds nothing to release.
    EXPECT_TRUE(act.OnDeviceLost());
    EXPECT_FALSE(target->handle);
    EXPECT_FALSE(act.OnDeviceLost());
    EXPECT_TRUE(act.OnDeviceReset());
    EXPECT_TRUE(target->handle);
    // A null base path keeps the one stored before.
    EXPECT_TRUE(act.ResolveResources(nullptr, false));
    EXPECT_EQ(act.resourceBasePath, "base");
    act.resources.clear();
}

}  // namespace

namespace {

// A script object with no data loads as empty text with S_OK, overwriting the string's previous
// content, and clones to length 0.
TEST_F(ActDocTest, ScriptStoredWithoutDataReadsAsEmptyText) {
    qvtools::Bytes out;
    qvtools::PutActHeader(out);
    qvtools::PutPropertyBlock(out, DocumentValues());
    qvtools::PutScriptObject(out, {"", false, {}});
    // Zero layers, then the closing zero count.
    PutU32(out, 0);
    PutU32(out, 0);
    bool ok = false;
    auto act = Load(out, false, &ok);
    ASSERT_TRUE(ok);
    std::string text = "x";
    EXPECT_EQ(act->script.GetText(text), Act::S_OK);
    EXPECT_EQ(text, "");
    std::unique_ptr<Act::ActData> clone(act->Clone());
    EXPECT_EQ(clone->script.GetLength(), 0);
}

}  // namespace
