// The 2D controllers' collision boxes, built from take files: the three lists and their records,
// scaling (also to 0 and back), placement with collision transform and rotation, records kept
// across key frames, and the world boxes in a World2D.
#include "engine/scene/controller_collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/scene/actor_collision_data.h"
#include "engine/scene/animation_controller_dynamic.h"
#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/animation_controller_trail.h"
#include "engine/scene/tests/controller_fixture.h"
#include "engine/scene/world2d.h"
#include "framework/maths.h"

namespace Varnok {
namespace {

using testing::BoxAt;
using testing::Frame;
using testing::MakeSet;
using testing::Motion;
using testing::TakeFile;

// Motion 1: one take of the given key frames, each with its move, world and contact boxes.
std::shared_ptr<AnimationSet2D> CollisionSetOf(
    const std::vector<std::array<std::vector<qvtools::TakeBoxSpec>, 3>>& frames) {
    // loop is 0; each key frame from Frame(1) gets its move, world and contact box lists, in that
    // order.
    qvtools::TakeSpec take;
    take.loop = 0;
    for (const auto& boxes : frames) {
        qvtools::TakeKeyFrameSpec k = Frame(1);
        k.boxes = boxes;
        take.keyFrames.push_back(k);
    }
    return MakeSet(TakeFile({Motion(1, take)}));
}

// Collision() returns a base reference; the tests need ControllerCollision's lists, and
// dynamic_cast to a reference throws if the type differs.
ControllerCollision& CollisionOf(AnimationControllerBase& c) {
    return dynamic_cast<ControllerCollision&>(c.Collision());
}

// The world position a box was last placed at.
btVector3 Origin(const ActorCollisionData& box) {
    return box.Object().getWorldTransform().getOrigin();
}

// Each component within 1e-4, enough for the rotated and scaled results checked here.
void ExpectVector(const btVector3& v, float x, float y, float z, const char* what) {
    EXPECT_NEAR(v.x(), x, 1e-4f) << what;
    EXPECT_NEAR(v.y(), y, 1e-4f) << what;
    EXPECT_NEAR(v.z(), z, 1e-4f) << what;
}

// Basis rows with no rotation and no mirroring; the fourth column of each row is 0.
const float kIdentityBasis[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// One key frame whose lists hold 0, 2 and 1 boxes; every record must point back to its owner, its
// list index and the shared transform M1.
TEST(ControllerCollisionTest, KeyFrameListsBecomeMoveWorldAndContactBoxes) {
    // e1 = 0, e2 = 2, e3 = 3: no move box, two world boxes, one contact box.
    const auto set = CollisionSetOf({{{{}, {BoxAt(0, 0, 4, 4), BoxAt(20, 0, 4, 4)}, {BoxAt(0, 20, 4, 4)}}}});
    // The owner is only compared by address here.
    static char actor;
    auto* owner = reinterpret_cast<Actor2D*>(&actor);
    // The 2D, stencil and dynamic controllers carry boxes; the trail controller none.
    const std::vector<std::shared_ptr<AnimationController2D>> controllers = {
        std::make_shared<AnimationController2D>(owner, set),
        std::make_shared<AnimationControllerStencil>(owner, set),
        std::make_shared<AnimationControllerDynamic>(owner, set),
    };
    // The same checks run for the plain, stencil and dynamic controllers.
    for (const auto& c : controllers) {
        ASSERT_TRUE(c->SetMotion(1, 0));
        ControllerCollision& boxes = CollisionOf(*c);
        EXPECT_EQ(boxes.Boxes(CollisionBoxList::Move).size(), 0u);
        ASSERT_EQ(boxes.Boxes(CollisionBoxList::World).size(), 2u);
        ASSERT_EQ(boxes.Boxes(CollisionBoxList::Contact).size(), 1u);
        for (CollisionBoxList list : {CollisionBoxList::World, CollisionBoxList::Contact}) {
            const auto records = boxes.Boxes(list);
            for (std::size_t i = 0; i < records.size(); ++i) {
                const ActorCollisionData& r = *records[i];
                EXPECT_EQ(r.owner, owner);
                EXPECT_EQ(r.GetActor(), owner);
                EXPECT_EQ(r.kind, ActorCollisionData::kActorBox);
                EXPECT_EQ(r.index, i);
                EXPECT_EQ(r.transform, &boxes.M1());
                // Each box shape's margin is 0.1.
                EXPECT_FLOAT_EQ(r.Shape().getMargin(), 0.1f) << "not Bullet's 0.04";
                // FromObject maps a Bullet object back to the record that holds it.
                EXPECT_EQ(ActorCollisionData::FromObject(&r.Object()), &r);
                EXPECT_EQ(r.Object().getCollisionShape(), &r.Shape());
            }
        }
        // Before any collision transform, box 1 sits at its key frame centre, (20, 0, 0).
        ExpectVector(Origin(*boxes.Boxes(CollisionBoxList::World)[1]), 20, 0, 0,
                     "placed at the key frame's centre");
    }

    // The trail controller builds no boxes from the same take.
    auto trail = std::make_shared<AnimationControllerTrail>(owner, set);
    ASSERT_TRUE(trail->SetMotion(1, 0));
    EXPECT_TRUE(trail->Collision().Boxes(CollisionBoxList::World).empty());
}

// Worked numbers: scale x 2 turns half size 8 into 16 and centre x 10 into 20; contact and world
// boxes change at once, move boxes only at the next key frame.
TEST(ControllerCollisionTest, ScaleMultipliesCentresAndSizesOfContactAndWorldBoxesAtOnce) {
    // The same box (half size 8 x 16, centre (10, 4)) in each list, on two key frames.
    const auto box = BoxAt(10, 4, 8, 16);
    const auto set = CollisionSetOf({{{{box}, {box}, {box}}}, {{{box}, {box}, {box}}}});
    auto c = std::make_shared<AnimationController2D>();
    c->Init(set);
    ASSERT_TRUE(c->SetMotion(1, 0));
    ControllerCollision& boxes = CollisionOf(*c);
    const ActorCollisionData& move = *boxes.Boxes(CollisionBoxList::Move)[0];
    const ActorCollisionData& world = *boxes.Boxes(CollisionBoxList::World)[0];
    const ActorCollisionData& contact = *boxes.Boxes(CollisionBoxList::Contact)[0];
    ExpectVector(world.GetHalfExtents(), 8, 16, 1, "unscaled");

    c->SetCollisionScaling(2, 1, 1);
    for (const ActorCollisionData* r : {&world, &contact}) {
        ExpectVector(r->GetHalfExtents(), 16, 16, 1, "half size times the scale");
        EXPECT_FLOAT_EQ(r->localOrigin[0], 20.0f) << "the centre's x doubled";
        EXPECT_FLOAT_EQ(r->localOrigin[1], 4.0f);
    }
    ExpectVector(move.GetHalfExtents(), 8, 16, 1, "move boxes take the scale at the next key frame");
    // Placement uses the scaled centre: (20, 4) with no collision transform set.
    c->UpdateCollisionTransforms();
    ExpectVector(Origin(world), 20, 4, 0, "placed with the scaled centre");

    // Key frame 1 applies the stored scale to the move box, so its half size is 16 and its centre
    // x 20.
    ASSERT_TRUE(c->SetKeyFrame(1));
    ExpectVector(move.GetHalfExtents(), 16, 16, 1, "the scale survives the key frame change");
    EXPECT_FLOAT_EQ(move.localOrigin[0], 20.0f);

    // A zero scale leaves a finite, tiny box; scale 1 brings the box back whole.
    c->SetCollisionScaling(0, 0, 0);
    const btVector3 tiny = world.GetHalfExtents();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(tiny[i]));
        EXPECT_LE(tiny[i], 0.1f + 1e-6f);
    }
    EXPECT_EQ(boxes.Scale().x, ControllerCollision::kMinScale);
    // Scale -1 gives centre x -10 but half size 8, so boxes mirror without turning inside out.
    c->SetCollisionScaling(-1, 1, 1);
    ExpectVector(world.GetHalfExtents(), 8, 16, 1, "a negative scale mirrors the centre, not the size");
    EXPECT_FLOAT_EQ(world.localOrigin[0], -10.0f);
    // Scaling comes from the key frame sizes, not from the current box, so 1 after 0 or -1
    // restores 8 x 16.
    c->SetCollisionScaling(1, 1, 1);
    ExpectVector(world.GetHalfExtents(), 8, 16, 1, "scale 0 then 1");
}

// After scale 0 then 1, the box at (100, 100) with half size 10 is whole again: a ray along y =
// 100 from x = 0 hits it at 100 - 10 = 90.
TEST(ControllerCollisionTest, ScaleZeroThenOneGivesBoxesARayHits) {
    const auto set = CollisionSetOf({{{{}, {BoxAt(0, 0, 10, 10)}, {}}}});
    auto c = std::make_shared<AnimationController2D>();
    c->Init(set);
    ASSERT_TRUE(c->SetMotion(1, 0));
    const float position[4] = {100, 100, 0, 0};
    c->SetCollisionTransform(position, kIdentityBasis);
    c->SetCollisionScaling(0, 0, 0);
    c->SetCollisionScaling(1, 1, 1);
    c->UpdateCollisionTransforms();
    World2D world;
    world.Init(0, 0, 0, 1000, 1000, 0);
    // Only boxes added here are in the world, so the hit can only come from this controller's box.
    c->AddToWorld(&world, 1, 0xFFFF);
    const World2D::RayHit hit = world.RayTest(ZQ4::VECTOR3{0, 100, 0}, ZQ4::VECTOR3{200, 100, 0}, -1);
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.point.x, 90, 0.05f);
    // Removing the controller takes out every box it added.
    c->RemoveFromWorld(&world);
    EXPECT_EQ(world.BoxCount(), 0u);
}

// Worked numbers: actor at (100, 50), box centre (10, 4); the move box ignores the turn, at (110,
// 54) or mirrored to (90, 54); a quarter turn maps (10, 4) to (-4, 10), giving (96, 60), and when
// facing left the turned x is then negated to (4, 10), giving (104, 60).
TEST(ControllerCollisionTest, CollisionRotationTurnsContactAndWorldBoxesOnly) {
    // One box centred at (10, 4) in each list.
    const auto box = BoxAt(10, 4, 4, 2);
    const auto set = CollisionSetOf({{{{box}, {box}, {box}}}});
    struct Case {
        const char* what;
        float direction;  // the actor's facing: basis rows (direction, 0, 0), (0, 1, 0), (0, 0, 1)
        float turn;       // SetCollisionRotation about z
        btVector3 move, turned;
        float turnedBasis01;  // world basis row 0, column 1
    };
    const float quarter = ZQ4::kPi / 2;
    const Case cases[] = {
        {"no rotation", 1, 0, {110, 54, 0}, {110, 54, 0}, 0},
        {"a quarter turn", 1, quarter, {110, 54, 0}, {96, 60, 0}, -1},
        {"facing left", -1, 0, {90, 54, 0}, {90, 54, 0}, 0},
        {"facing left, a quarter turn", -1, quarter, {90, 54, 0}, {104, 60, 0}, 1},
    };
    for (const Case& k : cases) {
        auto c = std::make_shared<AnimationController2D>();
        c->Init(set);
        ASSERT_TRUE(c->SetMotion(1, 0));
        const float position[4] = {100, 50, 0, 0};
        // A direction of -1 negates the first basis row, which mirrors x.
        const float basis[3][4] = {{k.direction, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        c->SetCollisionTransform(position, basis);
        c->UpdateCollisionTransforms();
        // The turn is set after placement and still moves the world and contact boxes at once.
        c->SetCollisionRotation(0, 0, k.turn);
        ControllerCollision& boxes = CollisionOf(*c);
        const ActorCollisionData& move = *boxes.Boxes(CollisionBoxList::Move)[0];
        ExpectVector(Origin(move), k.move.x(), k.move.y(), 0, k.what);
        // Move boxes keep an unturned basis in every case.
        EXPECT_NEAR(move.Object().getWorldTransform().getBasis()[0][1], 0, 1e-6f) << k.what;
        for (CollisionBoxList list : {CollisionBoxList::World, CollisionBoxList::Contact}) {
            const ActorCollisionData& r = *boxes.Boxes(list)[0];
            ExpectVector(Origin(r), k.turned.x(), k.turned.y(), 0, k.what);
            EXPECT_NEAR(r.Object().getWorldTransform().getBasis()[0][1], k.turnedBasis01, 1e-6f) << k.what;
        }
        // The rotation stays for later placements.
        c->UpdateCollisionTransforms();
        ExpectVector(Origin(*boxes.Boxes(CollisionBoxList::World)[0]), k.turned.x(), k.turned.y(), 0, k.what);
    }
}

// Key frame 0 has three world boxes, key frame 1 one; records past the count stay in capacity and
// are reused, and only counted boxes enter a world.
TEST(ControllerCollisionTest, FewerBoxesKeepTheirRecordsAndOnlyCountedWorldBoxesEnterTheWorld) {
    const auto box = BoxAt(0, 0, 4, 4);
    const auto set = CollisionSetOf({{{{}, {box, BoxAt(40, 0, 4, 4), BoxAt(80, 0, 4, 4)}, {}}}, {{{}, {box}, {}}}});
    auto c = std::make_shared<AnimationController2D>();
    c->Init(set);
    ASSERT_TRUE(c->SetMotion(1, 0));
    ControllerCollision& boxes = CollisionOf(*c);
    // The test keeps its own shared pointers to the three records to compare identity and lifetime
    // later.
    std::vector<std::shared_ptr<ActorCollisionData>> first(boxes.Boxes(CollisionBoxList::World).begin(),
                                                           boxes.Boxes(CollisionBoxList::World).end());
    ASSERT_EQ(first.size(), 3u);

    ASSERT_TRUE(c->SetKeyFrame(1));
    EXPECT_EQ(boxes.Boxes(CollisionBoxList::World).size(), 1u);
    EXPECT_EQ(boxes.Capacity(CollisionBoxList::World), 3u) << "the extra records stay";
    World2D world;
    world.Init(0, 0, 0, 1000, 1000, 0);
    // With count 1, only the first record is added, although capacity is 3.
    c->AddToWorld(&world, 1, 0xFFFF);
    EXPECT_EQ(world.BoxCount(), 1u);
    EXPECT_TRUE(world.Contains(*first[0]));
    c->RemoveFromWorld(&world);

    // Going back to three boxes reuses the same records rather than making new ones.
    ASSERT_TRUE(c->SetKeyFrame(0));
    EXPECT_EQ(boxes.Boxes(CollisionBoxList::World)[2], first[2]) << "records are reused";
    c->AddToWorld(&world, 1, 0xFFFF);
    EXPECT_EQ(world.BoxCount(), 3u);

    // ClearCollision releases the records; boxes still in the world leave it with them.
    c->ClearCollision();
    EXPECT_EQ(boxes.Capacity(CollisionBoxList::World), 0u);
    EXPECT_EQ(world.BoxCount(), 3u) << "the test still holds them";
    // A weak pointer watches the last record while the test drops its copies.
    const std::weak_ptr<ActorCollisionData> last = first[2];
    first.clear();
    EXPECT_TRUE(last.expired());
    EXPECT_EQ(world.BoxCount(), 0u);
}

}  // namespace
}  // namespace Varnok
