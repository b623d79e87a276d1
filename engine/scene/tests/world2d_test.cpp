// The 2D collision world: rays (hits, masks cut to 16 bits, misses, from == to, before "Init"),
// box membership across "Release" and "Init" (stale owners remove nothing), one update step,
// and the script class.
#include "engine/scene/world2d.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/tests/scene_game_vm.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

// A square box of half size `half` centred at (x, y).
std::shared_ptr<ActorCollisionData> Box(float x, float y, float half = 10.0f) {
    // The box starts in no world; its half depth in z is 2, well inside the z slab of -100 to 100
    // that Init builds.
    auto box = ActorCollisionData::Create(nullptr, 0, ActorCollisionData::kActorBox, nullptr);
    box->SetHalfExtents(half, half, 2.0f);
    // The rotation is the identity, so the box spans x - half to x + half and y - half to y +
    // half.
    box->Object().setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(x, y, 0)));
    return box;
}

class World2DTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The broadphase reaches 1000 past this area on every side (-1000 to 2000 in x and y); the
        // two z arguments are ignored.
        world_.Init(0, 0, 0, 1000, 1000, 0);
        // Box a (group 1) at x 90..110, box b (group 2) at x 190..210, both on y = 100.
        ASSERT_TRUE(world_.Add(*a_, 1, -1));
        // A mask of -1 keeps all 16 filter bits, so each box accepts a query from any group.
        ASSERT_TRUE(world_.Add(*b_, 2, -1));
    }
    // Every ray runs along y = 100, through the centres of both boxes.
    World2D::RayHit Ray(float x0, float x1, std::int32_t mask) const {
        return world_.RayTest(ZQ4::VECTOR3{x0, 100, 0}, ZQ4::VECTOR3{x1, 100, 0}, mask);
    }

    World2D world_;
    // These fields are declared after world_, so they are destroyed before it, while the world is
    // still live.
    std::shared_ptr<ActorCollisionData> a_ = Box(100, 100);
    std::shared_ptr<ActorCollisionData> b_ = Box(200, 100);
};

TEST_F(World2DTest, RaysFindTheClosestBoxTheirMaskLetsThrough) {
    struct Case {
        const char* what;
        float x0, x1;
        std::int32_t mask;
        float fraction;  // 1 for no hit
        float hitX;
    };
    // Worked numbers: 0 to 300 meets a's face at x 90, so 90 / 300 = 0.3; mask 2 skips group 1 and
    // meets b at 190; 0x10001 keeps only bit 1; 0x30000 and 4 share no bit with groups 1 or 2; 300
    // to 0 meets b's right face at 210, (300 - 210) / 300; 0 to 50 ends before x 90; from == to
    // returns before any query.
    const Case cases[] = {
        {"all bits: the first box", 0, 300, -1, 0.3f, 90},
        {"a mask sharing no bit with box a passes through it", 0, 300, 2, 190.0f / 300.0f, 190},
        {"only the low 16 bits of the mask count", 0, 300, 0x10001, 0.3f, 90},
        {"a mask with no low bit set hits nothing", 0, 300, 0x30000, 1, 0},
        {"no group in the mask: a miss", 0, 300, 4, 1, 0},
        {"from the other side", 300, 0, -1, 90.0f / 300.0f, 210},
        {"a ray that stops short", 0, 50, -1, 1, 0},
        {"from equal to to inside a box", 100, 100, -1, 1, 0},
    };
    for (const Case& c : cases) {
        const World2D::RayHit hit = Ray(c.x0, c.x1, c.mask);
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-3f) << c.what;
        // A case counts as a hit exactly when its expected fraction is below 1.
        EXPECT_EQ(hit.hit, c.fraction < 1) << c.what;
        if (!hit.hit) continue;
        EXPECT_NEAR(hit.point.x, c.hitX, 0.05f) << c.what;
        EXPECT_NEAR(hit.point.y, 100, 1e-3f) << c.what;
        // The normal faces back along the ray: -1 in x for rays going towards +x.
        EXPECT_NEAR(hit.normal.x, c.x1 > c.x0 ? -1 : 1, 1e-3f) << c.what;
        // Hit points below x 150 belong to a (x 90); those at 190 or 210 belong to b.
        EXPECT_EQ(hit.box, c.hitX < 150 ? a_.get() : b_.get()) << c.what;
    }
}

TEST_F(World2DTest, ReleaseTakesEveryBoxOutAndStaleRemovalsLeaveTheNewWorldAlone) {
    // Release resets the world pointer of each box that was inside.
    world_.Release();
    EXPECT_FALSE(world_.IsInitialised());
    EXPECT_EQ(a_->GetWorld(), nullptr);
    // Remove only acts on a box whose world is this one, and a's world is now null.
    EXPECT_FALSE(world_.Remove(*a_)) << "nothing to remove from a released world";
    // With no Bullet world, RayTest returns the default result, with fraction 1.
    EXPECT_FALSE(Ray(0, 300, -1).hit) << "no world: rays give 1.0";
    world_.Update();  // does nothing without a world
    // A second Release finds an empty map register and no Bullet world, so it does nothing.
    world_.Release();

    world_.Init(0, 0, 0, 1000, 1000, 0);
    EXPECT_EQ(world_.BoxCount(), 0u) << "a new world starts empty";
    auto c = Box(100, 100);
    // c takes the place a had, so a ray that reaches c would also have reached a.
    ASSERT_TRUE(world_.Add(*c, 1, -1));
    // The owners of a and b remove their boxes late: the new world keeps c.
    EXPECT_FALSE(world_.Remove(*a_));
    EXPECT_FALSE(world_.Remove(*b_));
    // Destroying a while it is in no world must not touch c.
    a_.reset();
    EXPECT_EQ(world_.BoxCount(), 1u);
    EXPECT_TRUE(world_.Contains(*c));
    // The ray meets c at x 90.
    EXPECT_EQ(Ray(0, 300, -1).box, c.get());

    // "Init" on a live world releases it first.
    world_.Init(0, 0, 0, 500, 500, 0);
    // Init releases first, which takes c out and resets its world pointer.
    EXPECT_FALSE(world_.Contains(*c));
    EXPECT_EQ(world_.BoxCount(), 0u);
}

TEST_F(World2DTest, ABoxIsInOneWorldAtATimeAndLeavesWhenDestroyed) {
    // other is destroyed at the end of the test, and its Release takes a out again.
    World2D other;
    other.Init(0, 0, 0, 1000, 1000, 0);
    // Adding a to other first removes it from world_.
    ASSERT_TRUE(other.Add(*a_, 1, -1));
    EXPECT_EQ(a_->GetWorld(), &other);
    // Only b is left in world_, so the ray passes a's old place and hits b.
    EXPECT_EQ(world_.BoxCount(), 1u);
    EXPECT_EQ(Ray(0, 300, -1).box, b_.get());

    // Adding again to the same world only changes the filter.
    ASSERT_TRUE(world_.Add(*b_, 8, -1));
    // Adding to the same world rewrites the proxy filter in place, so the count stays 1.
    EXPECT_EQ(world_.BoxCount(), 1u);
    // Mask 2 no longer shares a bit with b's new group 8.
    EXPECT_FALSE(Ray(0, 300, 2).hit);
    EXPECT_TRUE(Ray(0, 300, 8).hit);

    // Destroying b while it is inside must take it out of the world.
    b_.reset();
    EXPECT_EQ(world_.BoxCount(), 0u);
    world_.Update();
    EXPECT_FALSE(Ray(0, 300, -1).hit);
}

TEST_F(World2DTest, UpdateMovesTheBoundsOfBoxesThatMoved) {
    // The move changes only the transform; the broadphase bounds stay at y = 100 until they are
    // recomputed.
    a_->Object().setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(100, 400, 0)));
    // The step recomputes the bounds of every box from its transform.
    world_.Update();
    // The horizontal ray now passes under a and hits b at x 190.
    EXPECT_EQ(Ray(0, 300, -1).box, b_.get());
    // A vertical ray at x 100 meets a's lower face at y 390.
    EXPECT_EQ(world_.RayTest(ZQ4::VECTOR3{100, 0, 0}, ZQ4::VECTOR3{100, 500, 0}, -1).box, a_.get());
    // A single box's bounds follow at once through UpdateAabb.
    a_->Object().setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(100, 100, 0)));
    // Only this box's bounds are recomputed, with no simulation step.
    EXPECT_TRUE(world_.UpdateAabb(*a_));
    EXPECT_EQ(Ray(0, 300, -1).box, a_.get());
}

// The script class on a game VM with the value classes.
class World2DScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        vm_ = CreateScriptVM();
        Sqrat::Table varnok(vm_);
        // The table is bound in the root, so scripts reach the classes as "varnok.Vector3" and
        // "varnok.World2D".
        Sqrat::RootTable(vm_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterWorld2D(varnok);
    }
    void TearDown() override { sq_close(vm_); }
    std::string Eval(const std::string& expression) {
        // Concatenating with "" turns any result into a string, which is then read back from the
        // root slot "out".
        testing::RunScript(vm_, "::out <- \"\" + (" + expression + ");", "test.nut");
        std::string out;
        Sqrat::RootTable(vm_).GetValue("out", out);
        return out;
    }

    HSQUIRRELVM vm_ = nullptr;
};

TEST_F(World2DScriptTest, RayTestWritesOnlyHitsAndTakesNullForThePoint) {
    testing::RunScript(vm_,
                       "::w <- varnok.World2D();\n"
                       "::p <- varnok.Vector3(); p.x = 7; p.y = 7; p.z = 7;\n"
                       "::n <- varnok.Vector3();\n"
                       "::from <- varnok.Vector3(); from.y = 100;\n"
                       "::to <- varnok.Vector3(); to.x = 300; to.y = 100;\n",
                       "setup.nut");
    // Before Init the fraction is 1 and p keeps its 7.
    EXPECT_EQ(Eval("w.RayTest(p, from, to, -1) + \" \" + p.x"), "1 7") << "before Init";
    // The z bounds -5 and 5 are ignored; the slab stays -100 to 100.
    testing::RunScript(vm_, "w.Init(0, 0, -5, 1000, 1000, 5);", "init.nut");
    // This is the native object behind the script instance "w", so boxes can be added from C++.
    World2D* world = testing::RootInstance<World2D>(vm_, "w");
    ASSERT_NE(world, nullptr);
    auto box = Box(100, 100);
    world->Add(*box, 1, -1);

    EXPECT_EQ(Eval("w.RayTest(p, from, from, -1) + \" \" + p.x"), "1 7") << "from equal to to";
    EXPECT_EQ(Eval("w.RayTest(p, from, to, 2) + \" \" + p.x"), "1 7") << "a miss leaves the point";
    // A null point is accepted; only the fraction is returned.
    EXPECT_EQ(Eval("format(\"%.2f\", w.RayTest(null, from, to, 1))"), "0.30");
    // On a hit the point becomes (90, 100), a's left face.
    EXPECT_EQ(Eval("format(\"%.2f %.1f %.1f\", w.RayTest(p, from, to, 1), p.x, p.y)"), "0.30 90.0 100.0");
    // The normal (-1, 0) faces the ray's origin.
    EXPECT_EQ(Eval("format(\"%.2f %.1f %.1f\", w.RayTestEx(p, n, from, to, 1), n.x, n.y)"), "0.30 -1.0 0.0");

    // The map functions are accepted and change nothing; "Release" then "Init" is empty.
    testing::RunScript(vm_, "w.CreateCollisionByMap({}, 1); w.Clear(); w.RemoveCollisionByMap({});",
                       "map.nut");
    // Clear walks the map register, which the map functions left empty, so the box stays.
    EXPECT_TRUE(world->Contains(*box));
    testing::RunScript(vm_, "w.Update(); w.Release(); w.Release(); w.Init(0, 0, 0, 1000, 1000, 0);",
                       "again.nut");
    // The new world after Release and Init starts empty, so the ray misses.
    EXPECT_EQ(Eval("w.RayTest(p, from, to, -1)"), "1");
    EXPECT_EQ(box->GetWorld(), nullptr);
}

}  // namespace
}  // namespace Varnok
