// Map2D over fixture map sources that the test's resolver hands out for script strings: tile
// boxes (mirrored, turned, centred, offset, margin), events, records kept per call, a destroyed
// map leaving the world, values that resolve to nothing, and the draw's order of calls.
#include "engine/scene/map2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include "app/core/system.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/tests/recording_scene_fixture.h"
#include "engine/scene/world2d.h"

namespace Varnok {
namespace {

// A map: placements, tiles by id, and a log of the layout calls with how many device calls the
// recorder held at that moment.
class FixtureMap : public IMap2DSource {
public:
    struct Event {
        std::size_t deviceCalls;
        std::string what;
    };

    // Hands out the test's own vector as a span, so placements changed after AddMap, such as the
    // key set in CollisionBoxesPerPlacedTile, are what the map sees.
    std::span<const Map2DPlacement> Placements() const override { return placements; }
    bool HasTileResource() const override { return tileResource; }
    // Fails both for ids missing from `tiles` (the tests' id 99) and for every id once
    // `tileResource` is false, even for ids that are present, so a "no tiles" map finds nothing.
    bool FindTile(std::uint32_t id, Map2DTile& tile) const override {
        const auto it = tiles.find(id);
        if (!tileResource || it == tiles.end()) return false;
        tile = it->second;
        return true;
    }
    // Prepare and Draw only log their arguments, rounded, so the draw test can compare them as
    // text among the device calls.
    void Prepare(float l, float t, float r, float b) override { Log("prepare " + Text({l, t, r, b})); }
    void Draw(float x, float y) override { Log("draw " + Text({x, y})); }

    std::vector<Map2DPlacement> placements;
    std::map<std::uint32_t, Map2DTile> tiles;
    bool tileResource = true;
    gfx::recording::Recorder* recorder = nullptr;
    std::vector<Event> log;

private:
    // Rounds each value to the nearest integer and joins them with single spaces, e.g. {6.2, 15.8,
    // 306, 216} gives "6 16 306 216".
    static std::string Text(std::initializer_list<float> values) {
        std::string s;
        for (float v : values) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(std::lround(v)));
        return s;
    }
    // Stamps each entry with how many device calls the recorder held at that moment (0 without a
    // recorder), so entries can later be slotted into the device call list at the right place.
    void Log(std::string what) { log.push_back({recorder ? recorder->Calls().size() : 0, std::move(what)}); }
};

// Tiles: 1 is 32 x 32 with its bound the whole tile; 2 is 32 x 16 with bound (4, 2, 8, 4), type 5.
const Map2DTile kWholeTile{32, 32, 1, 0, 0, 32, 32};
const Map2DTile kSmallBound{32, 16, 5, 4, 2, 8, 4};

class Map2DTest : public testing::RecordingSceneFixture {
protected:
    void SetUp() override {
        RecordingSceneFixture::SetUp();
        Sqrat::Table varnok(Sqrat::RootTable(game_).GetSlot("varnok"));
        RegisterWorld2D(varnok);
        RegisterMap2D(varnok);
        system_ = System::Create();
        system_->RegisterScriptAPI(varnok);
        SetSystem(system_);
        // Non-string values and names not added by AddMap resolve to null, which is how the tests
        // produce values that are no map.
        SetMap2DSourceResolver([this](const Sqrat::Object& layer) -> std::shared_ptr<IMap2DSource> {
            if (layer.GetType() != OT_STRING) return nullptr;
            const auto it = maps_.find(layer.Cast<std::string>());
            return it != maps_.end() ? it->second : nullptr;
        });
        // The world spans -1000..1000 in x and y, which holds every tile placed in these tests.
        Run("::w <- varnok.World2D(); w.Init(-1000, -1000, 0, 1000, 1000, 0); ::m <- varnok.Map2D();");
        world_ = Get<World2D>("w");
    }
    void TearDown() override {
        // The resolver is cleared and the script's map and world dropped before the system is
        // unset and shut down.
        SetMap2DSourceResolver({});
        Run("::m <- null; ::w <- null;");
        SetSystem(nullptr);
        system_->Shutdown();
        RecordingSceneFixture::TearDown();
        system_.reset();
    }

    // Each map gets tiles 1 and 2 and the fixture's recorder, and is stored under `name` for the
    // resolver; adding a name again replaces the earlier map.
    std::shared_ptr<FixtureMap> AddMap(const std::string& name, std::vector<Map2DPlacement> placements) {
        auto map = std::make_shared<FixtureMap>();
        map->placements = std::move(placements);
        map->tiles = {{1, kWholeTile}, {2, kSmallBound}};
        map->recorder = recorder_.get();
        maps_[name] = map;
        return map;
    }
    // The boxes in the world, in the order they were added.
    std::vector<const ActorCollisionData*> Boxes() const {
        std::vector<const ActorCollisionData*> out;
        const btCollisionObjectArray& objects = world_->GetCollisionWorld()->getCollisionObjectArray();
        // Bullet's collision object array keeps insertion order, so index 0 is the first box
        // added.
        for (int i = 0; i < objects.size(); ++i) out.push_back(ActorCollisionData::FromObject(objects[i]));
        return out;
    }

    std::shared_ptr<System> system_;
    std::map<std::string, std::shared_ptr<FixtureMap>> maps_;
    World2D* world_ = nullptr;
};

TEST_F(Map2DTest, CollisionBoxesPerPlacedTile) {
    struct Case {
        const char* what;
        Map2DPlacement placement;
        float dx;
        btVector3 centre, halfExtents;
        std::uint16_t index;
        float basis00;  // world basis row 0, column 0: -1 when mirrored in x
    };
    // Worked dx case: tile 2 at (300, 100) has centre (316, 108) and bound offset (4 + 4 - 16, 2 +
    // 2 - 8) = (-8, -4); dx 3 makes x -5, the mirror makes it +5, so the centre is (321, 104).
    const Case cases[] = {
        {"a bound equal to the tile is centred on it",
         {nullptr, 1, 100, 200, 1, 1, 0},
         0,
         {116, 216, 0},
         {16, 16, 2},
         1,
         1},
        // Offset (4 + 4 - 16) x 2 = -16 from the tile centre (316, 108), turned by pi about y: +16.
        {"scale (-2, 1): wider box, offset mirrored in x",
         {nullptr, 2, 300, 100, -2, 1, 0},
         0,
         {332, 104, 0},
         {8, 2, 2},
         5,
         -1},
        // Offset (-8, -4) turned a quarter about z: (4, -8), from the tile centre (16, 8).
        {"a quarter turn", {nullptr, 2, 0, 0, 1, 1, 90}, 0, {20, 0, 0}, {4, 2, 2}, 5, 0},
        {"dx shifts the offset before the mirror",
         {nullptr, 2, 300, 100, -1, 1, 0},
         3,
         {316 + 8 - 3, 104, 0},
         {4, 2, 2},
         5,
         -1},
    };
    for (const Case& c : cases) {
        Run("::m <- varnok.Map2D();");
        // The id-99 placement finds no tile, so each case must yield exactly one box.
        auto map = AddMap("map", {c.placement, {nullptr, 99, 0, 0, 1, 1, 0}});  // id 99: not a tile
        // The key is the placement's own address, which the box must report back as its owner.
        map->placements[0].key = &map->placements[0];
        // std::to_string writes dx with six decimals, e.g. "3.000000", which the script reads as a
        // float.
        Run("m.CreateCollision(\"map\", w, 0x10003, " + std::to_string(c.dx) + ", 0);");
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        const ActorCollisionData& box = *boxes[0];
        const btTransform& t = box.Object().getWorldTransform();
        EXPECT_NEAR(t.getOrigin().x(), c.centre.x(), 1e-3f) << c.what;
        EXPECT_NEAR(t.getOrigin().y(), c.centre.y(), 1e-3f) << c.what;
        EXPECT_NEAR(t.getOrigin().z(), 0, 1e-3f) << c.what;
        EXPECT_NEAR(t.getBasis()[0][0], c.basis00, 1e-5f) << c.what;
        EXPECT_NEAR(box.GetHalfExtents().x(), c.halfExtents.x(), 1e-5f) << c.what;
        EXPECT_NEAR(box.GetHalfExtents().y(), c.halfExtents.y(), 1e-5f) << c.what;
        EXPECT_NEAR(box.GetHalfExtents().z(), c.halfExtents.z(), 1e-5f) << c.what;
        // Margins and owner hold for every case, whatever the scale or turn.
        EXPECT_FLOAT_EQ(box.Shape().getMargin(), 0.1f) << c.what;
        EXPECT_EQ(box.owner, &map->placements[0]) << c.what;
        EXPECT_EQ(box.GetActor(), nullptr) << c.what;
        EXPECT_EQ(box.index, c.index) << c.what;
        EXPECT_EQ(box.kind, ActorCollisionData::kMapBox) << c.what;
        const btBroadphaseProxy* proxy = box.Object().getBroadphaseHandle();
        EXPECT_EQ(proxy->m_collisionFilterGroup, 3) << c.what << ": the low 16 bits of the group";
        EXPECT_EQ(proxy->m_collisionFilterMask, -1) << c.what;
    }
}

TEST_F(Map2DTest, EventsReportTilesLessTheTruncatedMargin) {
    AddMap("map",
           {{nullptr, 1, 100, 200, 1, 1, 0}, {nullptr, 99, 0, 0, 1, 1, 0}, {nullptr, 2, -5, 7, 2, 2, 45}});
    Run("::events <- [];\n"
        "::env <- { tag = \"env\" };\n"
        "function Spawn(id, x0, y0, x1, y1) { events.append(tag + \" \" + id + \" \" + x0 + \" \" + y0 + \" "
        "\" + x1 +"
        " \" \" + y1); }\n"
        "m.SetMargin(10.7, -0.9);\n"
        "m.CreateEvent(\"map\", Spawn, env);\n"
        "varnok.tag <- \"varnok\";\n"
        "m.CreateEvent(\"map\", Spawn, 5);\n"  // not a table or instance: the engine's table
        "m.CreateEvent(\"map\", 5, env);\n"    // not a closure: nothing
        "m.CreateEvent(\"nothing\", Spawn, env);\n"
        "m.CreateEvent(\"map\", function(a) { throw \"wrong\"; }, env);\n"  // logged, and on
        "::out <- \"\"; foreach (e in events) out += e + \"|\";");
    // The margins truncate to (10, 0) and only shift the box: tile 1 gives 100 - 10 .. 132 - 10 by
    // 200 .. 232, and tile 2 gives -15 .. 17 by 7 .. 23, its scale and turn left out. The id-99
    // placement and the calls with a non-closure or an unknown map add nothing, and the throwing
    // callback's call adds nothing either.
    EXPECT_EQ(Value<std::string>("out"),
              "env 1 90 200 122 232|env 2 -15 7 17 23|varnok 1 90 200 122 232|varnok 2 -15 7 17 23|");
}

TEST_F(Map2DTest, EveryCreateCollisionKeepsItsBoxesUntilTheMapIsDestroyed) {
    AddMap("map", {{nullptr, 1, 100, 200, 1, 1, 0}, {nullptr, 2, 300, 100, 1, 1, 0}});
    AddMap("empty", {{nullptr, 99, 0, 0, 1, 1, 0}});
    Run("m.SetMargin(10.5, 0);"
        "m.CreateCollision(\"map\", w, 1, 0, 0);"
        "m.CreateCollision(\"map\", w, 1, 0, 0);"
        "m.CreateCollision(\"empty\", w, 1, 0, 0);");
    // Two boxes per "map" call, made twice; "empty" adds none.
    EXPECT_EQ(world_->BoxCount(), 4u) << "every box twice";
    EXPECT_EQ(Get<ActMap2D>("m")->CollisionRecordCount(), 3u) << "a record also without boxes";
    // Unlike the events, collision keeps the fractional margin: 116 - 10.5.
    EXPECT_NEAR(Boxes()[0]->Object().getWorldTransform().getOrigin().x(), 116 - 10.5f, 1e-4f)
        << "boxes take the whole margin";

    // The ray runs along y = 216 from x 0 to 200, through tile 1's box at x 89.5 .. 121.5.
    const auto ray = [&] { return world_->RayTest(ZQ4::VECTOR3{0, 216, 0}, ZQ4::VECTOR3{200, 216, 0}, -1); };
    ASSERT_TRUE(ray().hit);
    // Releasing the script's last reference destroys the map, and with it every box it put into
    // the world.
    Run("m = null;");
    EXPECT_EQ(world_->BoxCount(), 0u);
    EXPECT_FALSE(ray().hit) << "a destroyed map's boxes are gone";
}

TEST_F(Map2DTest, ValuesThatAreNoMapDoNothing) {
    auto noTiles = AddMap("no tiles", {{nullptr, 1, 100, 200, 1, 1, 0}});
    noTiles->tileResource = false;
    AddMap("map", {{nullptr, 1, 100, 200, 1, 1, 0}});
    Run("::s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "::events <- 0;"
        "m.CreateCollision(\"no tiles\", w, 1, 0, 0);"
        "m.CreateEvent(\"no tiles\", function(i, a, b, c, d) { ::events++; }, null);"
        "m.ConnectRenderSlot(\"no tiles\", s, 0, 0, 0);"  // drawing needs no tiles
        "m.CreateCollision(5, w, 1, 0, 0);"
        "m.CreateCollision(\"map\", {}, 1, 0, 0);"    // not a world
        "m.ConnectRenderSlot(\"map\", {}, 0, 0, 0);"  // not a slot
        "m.ConnectRenderSlot(\"unknown\", s, 0, 0, 0);");
    EXPECT_EQ(world_->BoxCount(), 0u);
    EXPECT_EQ(Value<int>("events"), 0);
    // The one connection kept is the "no tiles" one; the calls with a non-slot or an unknown map
    // add none.
    EXPECT_EQ(Get<ActMap2D>("m")->ConnectionCount(), 1u);
    EXPECT_EQ(Get<ActMap2D>("m")->CollisionRecordCount(), 0u);

    // Until the act library installs its resolver, no value resolves.
    SetMap2DSourceResolver({});
    Run("m.CreateCollision(\"map\", w, 1, 0, 0); m.CreateEvent(\"map\", function(i, a, b, c, d) { "
        "::events++; }, null);");
    EXPECT_EQ(world_->BoxCount(), 0u);
    EXPECT_EQ(Value<int>("events"), 0);
    // Four arguments instead of five still raise a script error, though no map resolves.
    EXPECT_NE(RunError("m.CreateCollision(\"map\", w, 1, 0);"), "") << "argument counts still count";
}

TEST_F(Map2DTest, TheDrawPreparesTheRectangleAndDrawsAtTheOffsetBetweenFreshStateCaches) {
    auto map = AddMap("map", {});
    // The rectangle is (1, 2)-(301, 202) with margin (10, 20); connections are (5, 6) and (7, 8)
    // on `s` and (50, 60) on `t`.
    Run("::s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "::t <- varnok.renderer.CreateCommandSlot(\"other\");"
        "m.left = 1; m.top = 2; m.right = 301; m.bottom = 202; m.offset_x = 3; m.offset_y = 4;"
        "m.SetMargin(10, 20);"
        "m.ConnectRenderSlot(\"map\", s, 0, 5, 6);"
        "m.ConnectRenderSlot(\"map\", t, 0, 50, 60);"
        "m.ConnectRenderSlot(\"map\", s, 1, 7, 8);");
    EXPECT_EQ(Get<ActMap2D>("m")->ConnectionCount(), 3u) << "every connection is kept";
    // Clearing now leaves only the device calls made by Execute below.
    recorder_->Clear();
    // Only `s` runs, so the (50, 60) connection on `t` must not appear.
    Get<Renderer::CommandSlot>("s")->Execute();

    // Device calls and layout calls merged in the order they happened.
    const std::vector<std::string> device = recorder_->CallStrings();
    std::vector<std::string> merged;
    std::size_t next = 0;
    // Before each layout entry come the device calls the recorder held when it was logged.
    for (const auto& e : map->log) {
        while (next < e.deviceCalls) merged.push_back(device[next++]);
        merged.push_back(e.what);
    }
    while (next < device.size()) merged.push_back(device[next++]);
    const std::string address = "SetSamplerState(0, 1, 1)", addressV = "SetSamplerState(0, 2, 1)";
    // Each prepared rectangle is the rectangle plus the margin minus the connection's pair: for
    // (5, 6) that is 1 + 10 - 5 = 6, 2 + 20 - 6 = 16, 301 + 10 - 5 = 306 and 202 + 20 - 6 = 216.
    // Every draw is at (offset_x, offset_y), and the two sampler calls come before and after each
    // draw.
    const std::vector<std::string> expected = {
        address, addressV, "SetPixelShader(0)", "prepare 6 16 306 216", "draw 3 4", address, addressV,
        address, addressV, "SetPixelShader(0)", "prepare 4 14 304 214", "draw 3 4", address, addressV,
    };
    EXPECT_EQ(merged, expected);
}

}  // namespace
}  // namespace Varnok
