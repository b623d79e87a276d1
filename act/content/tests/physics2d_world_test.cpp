// Physics world resources driven by the player: bodies made from the children of a physics layer,
// script parameters, stepping, write-back, "HitTest", clones sharing a world, the stored form, and
// bodies and handles of released layers.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <memory>
#include <string>

#include "act/content/physics2d_world_resource.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/player_fixture.h"

namespace {

using Act::Physics2DWorldResource;
using acttest::PlayerTest;

// An act "phys": the physics layer "world" (resource 2, the world) at (wx, wy) with the sprite
// "box" (image 1, 64 x 32) at (100, 50), and a layer "bare" without a layout; extra layers after.
std::string PhysicsAct(float wx = 0, float wy = 0, const std::string& extraResources = "") {
    auto key = [](int resource, float x, float y, const std::string& layout) {
        return R"([{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 1000, "resourceID": )" +
               std::to_string(resource) + R"(, "layerX": )" + std::to_string(x) + R"(, "layerY": )" +
               std::to_string(y) + "}" + layout + "}]";
    };
    return R"({"object": {"class": "ActData", "properties": {"stName": "phys", "resolutionMs": 16},
      "layers": [
        {"class": "Layer", "properties": {"stName": "world", "layerID": 1, "resourceID": 2}, "keyFrames": )" +
           key(2, wx, wy, "") + R"(},
        {"class": "Layer", "properties": {"stName": "box", "layerID": 2, "parentID": 1, "resourceID": 1},
         "keyFrames": )" +
           key(1, 100, 50, R"(, "layout": {"class": "SpriteLayout"})") + R"(},
        {"class": "Layer", "properties": {"stName": "bare", "layerID": 3, "parentID": 1}, "keyFrames": )" +
           key(-1, 0, 0, "") + R"(}],
      "resources": [
        {"class": "ImageResource", "properties": {"resourceID": 1, "stName": "img", "image_width": 64,
         "image_height": 32, "src_width": 64, "src_height": 32}},
        {"class": "Physics2DWorldResource", "properties": {"resourceID": 2, "stName": "world"}})" +
           extraResources + "]}}";
}

class PhysicsTest : public PlayerTest {
protected:
    void Play(float wx = 0, float wy = 0) {
        // A previous player's environment goes first: the root slot is made anew.
        ASSERT_EQ(Exec("if (\"phys\" in getroottable()) delete ::phys;"), "");
        Build(PhysicsAct(wx, wy));
        Stage();
    }
    Act::Layer& Find(const std::string& name) {
        for (const auto& l : player_->GetStageAct()->layers) {
            if (l->stName == name) return *l;
        }
        ADD_FAILURE() << name;
        return *player_->GetStageAct()->layers.front();
    }
    Physics2DWorldResource& World() {
        for (const auto& r : player_->GetStageAct()->resources) {
            if (auto* w = dynamic_cast<Physics2DWorldResource*>(r.get())) return *w;
        }
        throw std::runtime_error("no world");
    }
    void Updates(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(player_->Update(), Act::S_OK);
    }
    static constexpr const char* kBox = "::phys.world.script.box";
};

TEST_F(PhysicsTest, StaticSpriteGetsABoxAtItsImageCentreAndWritesItsPlaceBack) {
    Play();
    Updates(1);
    Act::Layer& box = Find("box");
    b2Body* body = World().BodyOf(box);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetType(), b2_staticBody);
    EXPECT_TRUE(body->IsBullet());
    EXPECT_FLOAT_EQ(body->GetPosition().x, 2.64f);
    EXPECT_FLOAT_EQ(body->GetPosition().y, 1.32f);
    const b2Fixture* fixture = body->GetFixtureList();
    ASSERT_NE(fixture, nullptr);
    const auto* shape = static_cast<const b2PolygonShape*>(fixture->GetShape());
    EXPECT_FLOAT_EQ(shape->m_vertices[2].x, 0.64f);
    EXPECT_FLOAT_EQ(shape->m_vertices[2].y, 0.32f);
    EXPECT_EQ(shape->m_radius, 0.0f);
    EXPECT_FLOAT_EQ(fixture->GetFriction(), 0.3f);
    EXPECT_FLOAT_EQ(fixture->GetDensity(), 1.0f);
    EXPECT_FLOAT_EQ(box.dst_x, 100.0f);
    EXPECT_FLOAT_EQ(box.dst_y, 50.0f);
    auto* layout = dynamic_cast<Act::SpriteLayout*>(box.FirstLayout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->cor_x, 32.0f);
    EXPECT_EQ(layout->cor_y, 16.0f);
    EXPECT_EQ(layout->roll_z, 0.0f);
    // The layer without a layout has a body but no fixture; the physics layer itself is no body.
    EXPECT_EQ(World().world->world.GetBodyCount(), 2);
    EXPECT_EQ(World().BodyOf(Find("bare"))->GetFixtureList(), nullptr);
    EXPECT_EQ(Eval(std::string(kBox) + ".physics.shape_type"), "0");
    EXPECT_EQ(Eval("::phys.world.script.bare.physics.shape_type"), "-2");
    EXPECT_EQ(Eval("typeof ::phys.resource.world"), "Act::Physics2DWorldResource");
    EXPECT_EQ(Eval("::phys.resource.world.ptm"), "50");
}

TEST_F(PhysicsTest, ScriptParametersTakeEffectAtTheNextUpdate) {
    struct Case {
        const char* script;     // run on the box's "physics" (p) after one update
        const char* expectExpr;  // evaluated after the next update
        const char* expected;
    };
    const Case cases[] = {
        {"p.is_static = 0", "::phys.world.script.box.y > 50", "true"},
        {"p.shape_type = 1", "::phys.world.script.box.physics.shape_type", "-1"},
        {"p.restitution = 0.5", "::phys.world.script.box.physics.restitution", "0.5"},
        {"p.is_active = 0", "::phys.world.script.box.physics.is_active", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Play();
        Updates(1);
        ASSERT_EQ(Exec(std::string("local p = ") + kBox + ".physics; " + c.script + ";"), "");
        Updates(1);
        EXPECT_EQ(Eval(c.expectExpr), c.expected);
    }
    Play();
    Updates(1);
    Act::Layer& box = Find("box");
    // No fixture after shape_type 1; 0 rebuilds it.
    ASSERT_EQ(Exec(std::string(kBox) + ".physics.shape_type = 1;"), "");
    Updates(1);
    EXPECT_EQ(World().BodyOf(box)->GetFixtureList(), nullptr);
    ASSERT_EQ(Exec(std::string(kBox) + ".physics.shape_type = 0;"), "");
    Updates(1);
    EXPECT_NE(World().BodyOf(box)->GetFixtureList(), nullptr);
    EXPECT_EQ(Eval(std::string(kBox) + ".physics.shape_type"), "0");
    // Friction on a child without a box changes nothing and fails nothing.
    ASSERT_EQ(Exec("::phys.world.script.bare.physics.friction = 0.9;"), "");
    Updates(1);
    EXPECT_EQ(World().BodyOf(Find("bare"))->GetFixtureList(), nullptr);
    // Mass on a dynamic box: the mass is set, the centre kept.
    ASSERT_EQ(Exec(std::string(kBox) + ".physics.is_static = 0;"), "");
    Updates(1);
    ASSERT_EQ(Exec(std::string(kBox) + ".physics.mass = 3.0;"), "");
    Updates(1);
    EXPECT_FLOAT_EQ(World().BodyOf(box)->GetMass(), 3.0f);
    EXPECT_EQ(World().BodyOf(box)->GetLocalCenter().x, 0.0f);
}

TEST_F(PhysicsTest, FallingBoxAdvancesOneFixedStepPerUpdateWhateverTheTime) {
    Play();
    Updates(1);
    ASSERT_EQ(Exec(std::string(kBox) + ".physics.is_static = 0;"), "");
    b2Body* body = World().BodyOf(Find("box"));
    float expected = 0.0f;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(player_->SetCurrentTime(i * 5000), Act::S_OK);  // time jumps change nothing
        Updates(1);
        expected += Physics2DWorldResource::kTimeStep * 9.8f;
    }
    EXPECT_NEAR(body->GetLinearVelocity().y, expected, 1e-6);
    EXPECT_GT(Find("box").dst_y, 50.0f);
    EXPECT_EQ(Eval(std::string(kBox) + ".physics.is_awake"), "1");

    // A clone in the act's resource list steps the shared world a second time per update.
    std::shared_ptr<Act::Resource> clone = World().Clone();
    EXPECT_EQ(std::static_pointer_cast<Physics2DWorldResource>(clone)->world, World().world);
    player_->GetStageAct()->resources.push_back(clone);
    const float before = body->GetLinearVelocity().y;
    Updates(1);
    EXPECT_NEAR(body->GetLinearVelocity().y - before, 2 * Physics2DWorldResource::kTimeStep * 9.8f, 1e-5);
}

TEST_F(PhysicsTest, ALayerMovedByAScriptTakesItsBodyAlong) {
    for (const bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic);
        Play();
        Updates(1);
        if (dynamic) {
            ASSERT_EQ(Exec(std::string(kBox) + ".physics.is_static = 0;"), "");
        }
        Updates(2);
        b2Body* body = World().BodyOf(Find("box"));
        const float fallen = body->GetPosition().y;
        ASSERT_EQ(Exec(std::string(kBox) + ".x = 200;"), "");
        Updates(1);
        EXPECT_NEAR(body->GetPosition().x, (200.0f + 32.0f) / 50.0f, 1e-6);
        EXPECT_NEAR(Find("box").dst_x, 200.0f, 1e-4);
        // A falling body keeps its speed through the move; a static one stays put.
        if (dynamic) {
            EXPECT_GT(body->GetPosition().y, fallen);
        } else {
            EXPECT_EQ(body->GetPosition().y, fallen);
        }
    }
    // A step the layers did not see (a shared world stepped elsewhere): the body goes back to its
    // layer at the next synchronisation.
    World().Update(0);
    const float layerY = Find("box").dst_y;
    b2Body* body = World().BodyOf(Find("box"));
    ASSERT_GT(body->GetPosition().y, (layerY + 16.0f) / 50.0f + 1e-3f);
    World().SyncBodies(Find("world"));
    EXPECT_NEAR(body->GetPosition().y, (layerY + 16.0f) / 50.0f, 1e-6);
}

TEST_F(PhysicsTest, HitTestFindsTheChildUnderThePoint) {
    Play();
    Updates(1);
    // From a script thread too, the hit is the layer's own instance, with its script table.
    for (const std::string form : {"(%)", "newthread(@() %).call()"}) {
        auto hit = [&form](const std::string& point) {
            std::string text = form;
            return text.replace(text.find('%'), 1,
                                "::phys.resource.world.HitTest(::phys.world, " + point + ")");
        };
        SCOPED_TRACE(form);
        EXPECT_EQ(Eval(hit("110, 60") + " == " + kBox), "true");
        EXPECT_EQ(Eval(hit("163.5, 81.5") + " == " + kBox), "true");
        EXPECT_EQ(Eval("typeof " + hit("110, 60") + ".script"), "table");
        EXPECT_EQ(Eval(hit("99, 60")), "null");
        EXPECT_EQ(Eval(hit("110, 83.0")), "null");
    }
    EXPECT_EQ(Eval("::phys.resource.world.HitTest(::phys.world, 110)"),
              "error: Faild to HitTest. Invalid arguments.");
    EXPECT_EQ(Eval("::phys.resource.world.HitTest(12, 110, 60)"), "error: Faild to HitTest. Invalid arguments.");
}

TEST_F(PhysicsTest, StoredFormKeepsIdentityAndScaleAndStartsAnEmptyWorld) {
    Build(PhysicsAct());
    std::string dump;
    bool ok = false;
    auto json = acttest::ActFromJson(R"({"object": {"class": "ActData", "resources": [
        {"class": "Physics2DWorldResource", "properties": {"resourceID": 7, "stName": "w", "ptm": 25.5}}]}})");
    dump = qvtools::DumpActJson(json, ok);
    ASSERT_TRUE(ok) << dump;
    EXPECT_NE(dump.find(R"("class": "Physics2DWorldResource")"), std::string::npos) << dump;
    EXPECT_NE(dump.find(R"("ptm": 25.5)"), std::string::npos) << dump;
    auto doc = Load(json);
    ASSERT_EQ(doc->resources.size(), 1u);
    auto* w = dynamic_cast<Physics2DWorldResource*>(doc->resources[0].get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->resourceID, 7);
    EXPECT_EQ(w->stName, "w");
    EXPECT_EQ(w->ptm, 25.5f);
    EXPECT_EQ(w->world->world.GetBodyCount(), 0);
    EXPECT_EQ(w->world->world.GetGravity().y, 9.8f);
    EXPECT_EQ(w->GetSourceName(), "libact::Physics2DWorldResource");
    // The document's resources load, but a world is nothing to resolve.
    EXPECT_FALSE(doc->ResolveResources(dir_.Path("act").c_str(), false));
}

TEST_F(PhysicsTest, StaticChildOfAnOffsetPhysicsLayerStaysWhereItIs) {
    Play(300, 200);
    Updates(120);
    EXPECT_FLOAT_EQ(Find("box").dst_x, 100.0f);
    EXPECT_FLOAT_EQ(Find("box").dst_y, 50.0f);
    EXPECT_FLOAT_EQ(World().BodyOf(Find("box"))->GetPosition().x, 432.0f / 50.0f);
    EXPECT_EQ(Eval("::phys.resource.world.HitTest(::phys.world, 410, 260) == " + std::string(kBox)), "true");
}

TEST_F(PhysicsTest, DeletedChildLeavesTheWorldAndItsHandleDies) {
    Play();
    Updates(1);
    ASSERT_EQ(World().world->world.GetBodyCount(), 2);
    ASSERT_EQ(Exec(std::string("::keep <- ") + kBox + ".physics; ::phys.pl.DeleteLayer(" + kBox + ");"), "");
    EXPECT_EQ(World().world->world.GetBodyCount(), 1);
    EXPECT_EQ(Eval("::phys.resource.world.HitTest(::phys.world, 110, 60)"), "null");
    Updates(2);
    EXPECT_EQ(World().world->world.GetBodyCount(), 1);
    EXPECT_NE(Eval("::keep.is_static").find("error: "), std::string::npos);
    EXPECT_NE(Exec("::keep.is_static = 0;"), "");
}

TEST_F(PhysicsTest, LayerCreatedUnderAPhysicsLayerGetsItsBodyAtOnce) {
    Play();
    ASSERT_EQ(Exec("::made <- ::phys.pl.CreateLayer(\"SpriteLayout\", \"made\", 0, ::phys.world);"), "");
    EXPECT_EQ(Eval("typeof ::phys.made.physics"), "Act::Physics2DWorldResource::ObjectParameter");
    EXPECT_EQ(Eval("::phys.made.physics.is_static"), "1");
    // The returned instance is the layer's own one, with the member on it.
    EXPECT_EQ(Eval("::made == ::phys.made && ::made.physics == ::phys.made.physics"), "true");
    EXPECT_NE(World().BodyOf(Find("made")), nullptr);
    // A layer created elsewhere gets nothing.
    ASSERT_EQ(Exec("::other <- ::phys.pl.CreateLayer(\"SpriteLayout\", \"other\", 0, null);"), "");
    EXPECT_EQ(Eval("::phys.other.physics"), "null");
    EXPECT_EQ(World().BodyOf(Find("other")), nullptr);
}

TEST_F(PhysicsTest, TableOperationsStoreOnlyWatchingInstances) {
    Sqrat::Table table(vm_);
    Sqrat::RootTable(vm_).Bind("res", table);
    auto* world = new Physics2DWorldResource();
    world->stName = "w";
    EXPECT_EQ(world->RegisterScriptClass(nullptr), Act::E_INVALIDARG);
    EXPECT_EQ(world->NewSlotInTable(&table, ""), Act::E_FAIL);
    EXPECT_EQ(world->SetInTable(&table, ""), Act::S_OK);  // under stName
    EXPECT_EQ(world->NewSlotInTable(&table, "n"), Act::S_OK);
    EXPECT_EQ(Eval("::res.w.stName + ::res.n.ptm"), "w50");
    EXPECT_NE(Eval("::res.w.getclass()()").find("error: "), std::string::npos);  // no script constructor
    std::weak_ptr<Act::Resource> watch = world->WeakReference();
    world->Release();
    EXPECT_TRUE(watch.expired());  // neither instance kept it
    EXPECT_EQ(Eval("::res.w.ptm"), "error: Act::Physics2DWorldResource instance refers to a released object");
    EXPECT_EQ(Eval("::res.n.HitTest(null, 1, 2)"), "error: Faild to HitTest. Invalid arguments.");
}

TEST_F(PhysicsTest, RecordsOutlivingTheirWorldAndWorldsOfOtherLayersAreNoFault) {
    auto world = acttest::Fresh<Physics2DWorldResource>();
    std::shared_ptr<Act::Layer> a = Act::Layer::Create(), b = Act::Layer::Create();
    world->AttachLayer(a.get());
    world->AttachLayer(a.get());  // already there: nothing new
    ASSERT_EQ(world->world->world.GetBodyCount(), 1);
    // A second world takes the layer over: the first world's body goes.
    auto other = acttest::Fresh<Physics2DWorldResource>();
    other->AttachLayer(a.get());
    EXPECT_EQ(world->world->world.GetBodyCount(), 0);
    EXPECT_EQ(world->BodyOf(*a), nullptr);
    EXPECT_NE(other->BodyOf(*a), nullptr);
    // The world goes before the layer that holds a record of it (ASan sees a double free).
    world->AttachLayer(b.get());
    world.reset();
    b->ReleaseSelfRef();
    b.reset();
    other.reset();
    a->ReleaseSelfRef();
    a.reset();
}

}  // namespace
