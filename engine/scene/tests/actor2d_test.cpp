// 2D actors and actor groups on a real World2D with boxes from take files: the sweep-and-slide
// table, the world boxes' registration, transforms, points, parents, contact tests, the group's
// ordering, Clear, the contact cache and the bulk moves.
#include "engine/scene/actor2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/core/frame_arena.h"
#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/actor2d_proc_group.h"
#include "engine/scene/actor2d_tasks.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/controller_collision.h"
#include "engine/scene/tests/controller_fixture.h"
#include "engine/scene/world2d.h"
#include "framework/maths.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

using testing::BoxAt;
using testing::Frame;
using testing::MakeSet;
using testing::Motion;
using testing::TakeFile;

using Boxes = std::array<std::vector<qvtools::TakeBoxSpec>, 3>;

// Motion 1: one key frame with the given move, world and contact boxes and points.
std::shared_ptr<AnimationSet2D> SetOf(const Boxes& boxes, std::vector<std::array<std::int32_t, 2>> points = {}) {
    // Box lists are indexed move, world, contact. Only the first of the two key frames, each
    // lasting 1, carries the boxes and points.
    qvtools::TakeSpec take;
    take.loop = 1;
    qvtools::TakeKeyFrameSpec k = Frame(1);
    k.boxes = boxes;
    k.points = std::move(points);
    take.keyFrames.push_back(k);
    take.keyFrames.push_back(Frame(1));  // a second key frame: Update moves the frame on
    return MakeSet(TakeFile({Motion(1, take)}));
}

// The world spans -1000..1000 in x and y, and the group is attached to it, so actors made into the
// group register their world boxes there, as the box counts below check.
struct Scene {
    std::shared_ptr<World2D> world = std::make_shared<World2D>();
    std::shared_ptr<Actor2DGroup> group = std::make_shared<Actor2DGroup>();

    Scene() {
        world->Init(-1000, -1000, 0, 1000, 1000, 0);
        group->SetWorld(world);
    }

    // An actor with a 2D controller playing motion 1 of set, in the group (unless told).
    std::shared_ptr<Actor2D> Make(const std::shared_ptr<AnimationSet2D>& set, float x, float y,
                                  std::int32_t callbackGroup = 0, bool inGroup = true) {
        // The controller, callback group and group membership are all set before Init places the
        // actor at (x, y); the box counts checked right after Make show the world boxes are
        // registered by then.
        auto a = std::make_shared<Actor2D>();
        auto c = std::make_shared<AnimationController2D>(a.get(), set);
        EXPECT_TRUE(c->SetMotion(1, 0));
        a->SetController(c);
        a->callbackGroup = callbackGroup;
        if (inGroup) group->Add(a);
        a->Init(x, y, 1.0f);
        return a;
    }
};

// A mover with one 16 x 16 move box.
std::shared_ptr<AnimationSet2D> MoverSet() {
    // BoxAt takes a centre and half sizes (see the bounds checked below), so (0, 0, 8, 8) is the
    // 16 x 16 move box, with a matching world box.
    return SetOf({{{BoxAt(0, 0, 8, 8)}, {BoxAt(0, 0, 8, 8)}, {}}});
}

// Each case builds a fresh scene: the solid actor at the origin with callbackGroup 1, and a mover
// whose collisionMask is tested against that group.
TEST(Actor2DSweepTest, MovesSlideAlongWhatTheyHit) {
    // The solid: a floor whose top is y 92 (x -200..200) and, where told, a wall whose left face
    // is x 22. The mover's box is 8 units each way.
    const Boxes floor = {{{}, {BoxAt(0, 100, 200, 8)}, {}}};
    // This wall has its left face at 30 - 8 = 22 and spans y 10..110, so it stands in the path of
    // the slide along the floor.
    const Boxes floorAndWall = {{{}, {BoxAt(0, 100, 200, 8), BoxAt(30, 60, 8, 50)}, {}}};
    // Its left face is at 100 - 8 = 92. A mover of half-width 8 touches it at x 84 and stops one
    // unit short, at 83, as the head-on case expects.
    const Boxes wall = {{{}, {BoxAt(100, 0, 8, 100)}, {}}};
    struct Case {
        const char* what;
        const Boxes* solid;
        float startY;
        float dx, dy;
        std::int32_t mask;
        float x, y;  // where the mover ends
        float startX = 0;
    };
    // Shallow slide: e = (20.894, 10.447), the floor at f = 4 / 10.447; Q = (8, 83), the slide
    // (12.894, 0) meets nothing. Second leg: the wall stops the slide 6 units in, at 90 %.
    const float e0 = 20.0f + 20.0f / std::sqrt(500.0f);
    // e is the move (20, 10) lengthened by one unit along itself, since 20 / sqrt(500) and 10 /
    // sqrt(500) are the parts of its unit vector. The mover's bottom at 80 + 8 = 88 is 4 above the
    // floor top of 92, so f is that gap over e's y.
    const float f = 4.0f / (10.0f + 10.0f / std::sqrt(500.0f));
    // slide is the x that remains after the hit. Since it meets nothing, the mover ends at e0 * f
    // + slide = e0, and y ends at 92 - 8 - 1 = 83.
    const float slide = e0 * (1.0f - f);
    // In the second-leg case the mover's right edge is at 8 + 8 = 16 after the first leg, 6 short
    // of the wall face at 22, and it stops at 90 % of that, x 8 + 5.4. Masks 0 and 2 share no bit
    // with the solid's group 1, so those moves pass straight through. startX 84.5 and 85.5 put the
    // right edge at 92.5 and 93.5, already in contact with the wall.
    const Case cases[] = {
        {"head-on: one unit off along the normal", &wall, 0, 200, 0, 1, 83, 0},
        {"shallow slide keeps sliding", &floor, 80, 20, 10, 1, e0, 83},
        {"a slide shorter than sqrt(0.001) stops", &floor, 80, 0.01f, 10, 1, 0, 80},
        {"second leg stops at 90 % of its hit", &floorAndWall, 80, 20, 10, 1, 8 + 6 * 0.9f, 83},
        {"mask 0 moves unchanged", &wall, 0, 200, 0, 0, 200, 0},
        {"a mask sharing no bit moves unchanged", &wall, 0, 200, 0, 2, 200, 0},
        // Starting in contact (the wall's core face is x 92.1, the mover's core 7 each way with
        // margin 1): a hit at fraction 0, one unit out along the normal of the way out.
        {"in the margins, moving in: one unit out", &wall, 0, 200, 0, 1, 83.5f, 0, 84.5f},
        {"cores 0.4 into the wall: one unit out along the penetration normal", &wall, 0, 200, 0, 1, 84.5f, 0, 85.5f},
        {"deep inside: the way out along z (|normal z| > 0.5) is ignored", &wall, 0, 200, 0, 1, 300, 0, 100},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.Make(SetOf(*c.solid), 0, 0, 1);
        auto mover = scene.Make(MoverSet(), c.startX, c.startY);
        mover->collisionMask = c.mask;
        // Move runs the sweep here because the mover has a group and a world; the loose actor
        // further down has neither and moves by the full amount.
        mover->Move(c.dx, c.dy);
        EXPECT_NEAR(mover->x, c.x, 0.05f) << c.what;
        EXPECT_NEAR(mover->y, c.y, 0.05f) << c.what;
    }
    (void)slide;
}

TEST(Actor2DSweepTest, OwnBoxesAndSweepsWithoutWorldOrMoveBoxChangeNothing) {
    Scene scene;
    // The mover's own world box lies ahead of its move box.
    auto mover = scene.Make(SetOf({{{BoxAt(0, 0, 8, 8)}, {BoxAt(40, 0, 8, 8)}, {}}}), 0, 0, 1);
    mover->collisionMask = 1;
    float dx = 100, dy = 0;
    // SweepTestSlide takes the move by reference and shortens it in place. Getting 100 back means
    // the mover's own world box at x 32..48 was passed over.
    mover->SweepTestSlide(dx, dy);
    EXPECT_EQ(dx, 100.0f) << "own boxes are ignored";

    // With no move box there is nothing to sweep with, so the move stays whole even with a mask
    // set. y 300 keeps this actor clear of the first actor's boxes.
    auto noMoveBox = scene.Make(SetOf({{{}, {}, {}}}), 0, 300);
    noMoveBox->collisionMask = 1;
    dx = 100;
    noMoveBox->SweepTestSlide(dx, dy);
    EXPECT_EQ(dx, 100.0f);

    Scene other;
    // With inGroup false, Make never adds the actor to a group, so it has no world. Move applies
    // (50, 5) as given, and ContactTest has no group to test against.
    auto loose = other.Make(MoverSet(), 0, 0, 0, false);  // no group, no world
    loose->collisionMask = 1;
    loose->Move(50, 5);
    EXPECT_EQ(loose->x, 50.0f);
    EXPECT_EQ(loose->y, 5.0f);
    loose->ContactTest();  // no group: nothing, no crash
}

TEST(Actor2DTest, WorldBoxesFollowActivityAndBoundsTheMoveBox) {
    Scene scene;
    // The two world boxes (centres x 100 and 120) give two registrations. The move box BoxAt(4, 0,
    // 8, 6) sits at (104, 50) and sets left/right to 104 - 8 and 104 + 8, and top/bottom to 50 - 6
    // and 50 + 6.
    auto a = scene.Make(SetOf({{{BoxAt(4, 0, 8, 6)}, {BoxAt(0, 0, 8, 8), BoxAt(20, 0, 8, 8)}, {}}}), 100, 50, 1);
    EXPECT_EQ(a->RegisteredBoxCount(), 2u);
    EXPECT_EQ(scene.world->BoxCount(), 2u);
    // Bounds: the move box's AABB (outer size 8 x 6 about (104, 50)).
    EXPECT_NEAR(a->left, 96, 0.01f);
    EXPECT_NEAR(a->right, 112, 0.01f);
    EXPECT_NEAR(a->top, 44, 0.01f);
    EXPECT_NEAR(a->bottom, 56, 0.01f);

    // UpdateCollisionTransform applies the activity change: here it drops both world boxes and,
    // once the actor is reactivated, adds both back.
    a->isActive = false;
    a->UpdateCollisionTransform();
    EXPECT_EQ(a->RegisteredBoxCount(), 0u);
    EXPECT_EQ(scene.world->BoxCount(), 0u);
    a->isActive = true;
    a->UpdateCollisionTransform();
    EXPECT_EQ(scene.world->BoxCount(), 2u);

    // direction -1 mirrors the boxes about the actor (and the drawing, below).
    a->direction = -1;
    a->UpdateCollisionTransform();
    a->UpdateWorldTransform();
    // Mirrored, the move box centre is at 100 - 4 = 96, so left and right become 88 and 104. The
    // world box at +20 moves to x 80 (spanning 72..88), which the ray from x 60 to 100 along y 50
    // crosses.
    EXPECT_NEAR(a->left, 88, 0.01f);
    EXPECT_NEAR(a->right, 104, 0.01f);
    EXPECT_EQ(a->GetController()->GetWorldTransform()->m[0][0], -1.0f);
    const World2D::RayHit hit = scene.world->RayTest({60, 50, 0}, {100, 50, 0}, -1);
    EXPECT_TRUE(hit.hit) << "the world box at +20 is now at -20";

    // With no move box, the bounds collapse to the position (7, 9).
    auto bare = scene.Make(SetOf({{{}, {}, {}}}), 7, 9);
    EXPECT_EQ(bare->left, 7.0f);
    EXPECT_EQ(bare->right, 7.0f);
    EXPECT_EQ(bare->top, 9.0f);
    EXPECT_EQ(bare->bottom, 9.0f);

    // Release deactivates the actor and pulls its boxes at once. The group holds a and bare, and
    // after Refresh only one of them is left.
    a->Release();
    EXPECT_TRUE(a->released);
    EXPECT_FALSE(a->isActive);
    EXPECT_EQ(scene.world->BoxCount(), 0u);
    scene.group->Refresh();
    EXPECT_EQ(scene.group->GetSize(), 1u);
}

// Under filter 1, the camera's left of 0.3 enters the x translation and y 4.25 comes out as 4.5.
// After SetFilter(2), UpdateWorldTransform has to recompute the transform before x reads 10.
TEST(Actor2DTest, WorldTransformSnapsToHalfPixelsUnderFilterOne) {
    Scene scene;
    Camera2D camera;
    camera.left = 0.3f;
    camera.top = 0.0f;
    scene.group->SetCamera(Sqrat::Object(), &camera);
    auto a = scene.Make(MoverSet(), 10.0f, 4.25f);
    const ZQ4::MATRIX& m = *a->GetController()->GetWorldTransform();
    EXPECT_NEAR(m.m[3][0], 9.8f, 1e-4f);
    EXPECT_NEAR(m.m[3][1], 4.5f, 1e-4f);
    a->GetController()->SetFilter(2);
    a->UpdateWorldTransform();
    EXPECT_NEAR(a->GetController()->GetWorldTransform()->m[3][0], 10.0f, 1e-4f);
}

TEST(Actor2DTest, PointsWarpAndParents) {
    Scene scene;
    // Point (10, 4) on an actor at (100, 50) lands at (110, 54). A tiny rz takes the rotated path
    // yet stays within 1e-3. direction -1 mirrors x to 100 - 10 = 90. Index 7, beyond the single
    // point, returns the position.
    auto a = scene.Make(SetOf({{{}, {}, {}}}, {{10, 4}}), 100, 50);
    float px = 0, py = 0;
    a->GetPoint(0, px, py);
    EXPECT_FLOAT_EQ(px, 110);
    EXPECT_FLOAT_EQ(py, 54);
    a->rz = 1e-6f;
    a->GetPoint(0, px, py);
    EXPECT_NEAR(px, 110, 1e-3f);
    EXPECT_NEAR(py, 54, 1e-3f);
    a->rz = 0;
    a->direction = -1;
    a->GetPoint(0, px, py);
    EXPECT_FLOAT_EQ(px, 90);
    a->GetPoint(7, px, py);  // past the points: the actor's position
    EXPECT_FLOAT_EQ(px, 100);
    a->direction = 1;

    // Warp with two arguments keeps z, and a third argument sets it. The last Warp puts a back at
    // (100, 50) for the parent checks.
    a->z = 3;
    a->Warp(5, 6);
    EXPECT_EQ(a->z, 3.0f);
    a->Warp(5, 6, 7);
    EXPECT_EQ(a->z, 7.0f);
    a->Warp(100, 50);

    auto child = scene.Make(MoverSet(), -40, 999);
    // The parent's MoveStep places the child at the parent's position plus the offset (10, 0),
    // giving (110, 50) whatever its own start of (-40, 999).
    child->SetParent(a.get(), 10, 0);
    a->MoveStep();
    EXPECT_FLOAT_EQ(child->x, 110);
    EXPECT_FLOAT_EQ(child->y, 50);
    child->Move(5, 5);  // parented: does not move itself
    EXPECT_FLOAT_EQ(child->x, 110);

    // Children move twice per moving step (kept as the scripts expect): velocity 1 gives 2.
    child->vx = 1;
    // The child ends at 110 + 2 x 1 = 112.
    a->MoveStep();
    EXPECT_FLOAT_EQ(child->x, 112);
    child->vx = 0;

    // A cycle is refused: the grandparent under its own descendant is detached instead.
    auto grandchild = scene.Make(MoverSet(), 0, 0);
    grandchild->SetParent(child.get(), 1, 1);
    a->SetParent(grandchild.get(), 0, 0);
    EXPECT_EQ(a->GetParent(), nullptr);
    a->SetParent(a.get(), 0, 0);
    EXPECT_EQ(a->GetParent(), nullptr);
    a->MoveStep();  // ends
    EXPECT_FLOAT_EQ(grandchild->x, 113);  // child offset 12, then 1

    // A child destroyed leaves its parent's list; a destroyed parent frees its children.
    grandchild.reset();
    child.reset();
    // Clear and MoveStep then run after the children were destroyed; MoveStep must find no child
    // left to place.
    scene.group->Clear(-1);
    a->MoveStep();
}

TEST(Actor2DTest, TwoContactBoxesOnOneBoxGiveOneEntry) {
    Scene scene;
    // The touched box spans x -22..22 and the other box 31..41. The tester's contact boxes centre
    // at 18 and 26 (spans 12..24 and 20..32): both overlap the first box and only the second
    // reaches the other, giving two entries, not three.
    scene.Make(SetOf({{{}, {BoxAt(0, 0, 22, 22)}, {}}}), 0, 0, 1);
    scene.Make(SetOf({{{}, {BoxAt(0, 0, 5, 5)}, {}}}), 36, 0, 1);  // another box, touched too
    auto tester = scene.Make(SetOf({{{}, {BoxAt(0, 0, 4, 4)}, {BoxAt(-10, 0, 6, 6), BoxAt(-2, 0, 6, 6)}}}), 28, 0);
    tester->callbackMask = 1;
    const auto entries = tester->CollectContacts();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, ActorCollisionData::kActorBox);
    EXPECT_NE(entries[0].actor, nullptr);
    EXPECT_GE(entries[0].points.size(), 2u) << "the points of both contact boxes";
    // callbackMask 0 shares no bit with the touched actors' callbackGroup 1, so nothing is
    // collected.
    tester->callbackMask = 0;
    EXPECT_TRUE(tester->CollectContacts().empty());
}

TEST(Actor2DTest, TasksRemovedDuringTheWalkGoAfterIt) {
    auto a = std::make_shared<Actor2D>();
    std::vector<int> ran;
    std::int32_t second = 0;
    // Task 1 removes task 2 and adds task 3 during the walk. Task 2 never runs while task 3 runs
    // in the same Update, giving {1, 3}, and the returns false and true leave one task.
    a->AddTask([&] {
        ran.push_back(1);
        a->RemoveTask(second);
        a->AddTask([&] {
            ran.push_back(3);
            return true;
        });
        return false;
    });
    second = a->AddTask([&] {
        ran.push_back(2);
        return false;
    });
    a->Update();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_EQ(a->TaskCount(), 1u);
    // A task that clears every task during the walk, itself included, leaves the count at 0.
    a->AddTask([&] {
        a->ClearTask();
        return false;
    });
    a->Update();
    EXPECT_EQ(a->TaskCount(), 0u);
    // An unknown id is ignored.
    a->RemoveTask(12345);
}

TEST(Actor2DTest, AutoCollisionUpdateCarriesScaleAndRotationToTheBoxes) {
    Scene scene;
    // The same BoxAt(10, 4, 8, 16) serves as world and contact box, with half extents 8 and 16
    // before any scaling.
    auto a = scene.Make(SetOf({{{}, {BoxAt(10, 4, 8, 16)}, {BoxAt(10, 4, 8, 16)}}}), 100, 50);
    auto& boxes = dynamic_cast<ControllerCollision&>(a->GetController()->Collision());
    const ActorCollisionData& world = *boxes.Boxes(CollisionBoxList::World)[0];
    const ActorCollisionData& contact = *boxes.Boxes(CollisionBoxList::Contact)[0];
    const auto expect = [&](float halfX, float turned01, const char* what) {
        for (const ActorCollisionData* box : {&world, &contact}) {
            EXPECT_NEAR(box->GetHalfExtents().x(), halfX, 1e-4f) << what;
            EXPECT_NEAR(box->GetHalfExtents().y(), 16.0f, 1e-4f) << what;
            EXPECT_NEAR(box->Object().getWorldTransform().getBasis()[0][1], turned01, 1e-6f) << what;
        }
    };
    // sx 2 and a quarter turn of rz reach the boxes only once SetTaskAutoCollisionUpdate is
    // installed: then half x becomes 8 x 2 = 16 and basis[0][1] becomes -1.
    a->sx = 2.0f;
    a->rz = ZQ4::kPi / 2;
    a->Update();
    expect(8.0f, 0.0f, "without the task the boxes keep their scale and rotation");
    SetTaskAutoCollisionUpdate(*a);
    a->Update();
    expect(16.0f, -1.0f, "scaled by sx and turned a quarter by rz");
    // Resetting sx and rz returns the boxes to 8 and 0 on the next Update, so the task stays
    // installed and runs on every update.
    a->sx = 1.0f;
    a->rz = 0.0f;
    a->Update();
    expect(8.0f, 0.0f, "every frame");
}

TEST(Actor2DTest, ReflectionBendsTheVelocityKeepingTheSpeed) {
    // Walls (callback group 1) whose faces are x 5 (right of the start) and x -5 (left of it).
    const Boxes right = {{{}, {BoxAt(13, 0, 8, 50)}, {}}};
    // The wall faces come from 13 - 8 = 5 and -13 + 8 = -5. The reflecting actor has no boxes and
    // sits at the origin.
    const Boxes corridor = {{{}, {BoxAt(13, 0, 8, 50), BoxAt(-13, 0, 8, 50)}, {}}};
    const Boxes none = {{{}, {}, {}}};
    struct Case {
        const char* what;
        const Boxes* solid;
        float vx, vy;
        float wantVx, wantVy;
    };
    // At speed 10 the actor would travel 5 past the face, so vx flips. At (8, 6) the face's normal
    // is x, so only vx flips and the speed stays 10. In the corridor each leg crosses 10 units, so
    // only the cap ends the bouncing, and 16 flips, an even count, bring vx back to +1e6.
    const Case cases[] = {
        {"nothing in the way", &none, 10, 0, 10, 0},
        {"a wall 5 ahead at speed 10 reverses vx", &right, 10, 0, -10, 0},
        {"a wall hit at 45 degrees turns vx only", &right, 8, 6, -8, 6},
        // Each leg shortens by only a few millionths: without a cap this bounces millions of times.
        // Sixteen legs bring the direction back to +x.
        {"a tight corridor stops after 16 legs", &corridor, 1e6f, 0, 1e6f, 0},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.Make(SetOf(*c.solid), 0, 0, 1);
        auto a = scene.Make(SetOf(none), 0, 0);
        a->callbackMask = 1;
        a->vx = c.vx;
        a->vy = c.vy;
        // Update runs the reflection task, which changes only vx and vy; x stays 0 throughout.
        SetCallbackReflection(*a, nullptr, true);
        a->Update();
        EXPECT_NEAR(a->vx, c.wantVx, std::fabs(c.wantVx) * 1e-4f + 1e-4f) << c.what;
        EXPECT_NEAR(a->vy, c.wantVy, 1e-3f) << c.what;
        EXPECT_EQ(a->x, 0.0f) << c.what << ": the position stays";
    }
    // The corridor case's even count of flips relies on this cap being 16.
    static_assert(kMaxReflectionLegs == 16);

    Actor2D loose;
    // Passing false adds no task but still spends an id, so the next call's id is one higher.
    const std::int32_t id = SetCallbackReflection(loose, nullptr, false);
    EXPECT_EQ(loose.TaskCount(), 0u) << "a target adds nothing";
    EXPECT_EQ(SetCallbackReflection(loose, nullptr, true), id + 1) << "but takes an id";
    // loose has no group or world, so its velocity is left alone.
    loose.vx = 3;
    loose.Update();
    EXPECT_EQ(loose.vx, 3.0f) << "no world: no bounce";
}

TEST(Actor2DProcGroupTest, PurgesComeOnSpreadStepsAndMoveRemovesTheGone) {
    UpdateSignal signal;
    Actor2DProcGroup first;
    Actor2DProcGroup second;
    // The phase counter is program-wide: 61 and 62 for the first two groups of a run.
    const auto stepsFor = [](std::int32_t counter) { return Actor2DProcGroup::kPurgePeriod - counter % 60; };
    const std::int32_t firstAt = stepsFor(Actor2DProcGroup::PhaseCounter() - 1);
    const std::int32_t secondAt = stepsFor(Actor2DProcGroup::PhaseCounter() - 2);
    auto kept = std::make_shared<Actor2D>();
    auto goneA = std::make_shared<Actor2D>();
    auto goneB = std::make_shared<Actor2D>();
    first.Add(goneA, &signal);
    first.Add(kept, &signal);
    first.Add(kept, &signal);  // twice: both stay
    second.Add(goneB, &signal);
    goneA.reset();
    goneB.reset();
    std::int32_t firstPurged = 0;
    std::int32_t secondPurged = 0;
    // first holds 3 entries (goneA and kept twice) until its purge drops only goneA, leaving 2,
    // while second empties. The loop stops once both purges have been seen, or after 130 steps.
    for (std::int32_t step = 1; step <= 130 && (firstPurged == 0 || secondPurged == 0); ++step) {
        signal();
        if (firstPurged == 0 && first.Size() == 2) firstPurged = step;
        if (secondPurged == 0 && second.Size() == 0) secondPurged = step;
        if (firstPurged == 0) {
            EXPECT_EQ(first.Size(), 3u) << "listed until the purge, step " << step;
        }
    }
    EXPECT_EQ(firstPurged, firstAt);
    EXPECT_EQ(secondPurged, secondAt);
    {
        Actor2DProcGroup gone;
        gone.Add(kept, &signal);
    }
    signal();  // the destroyed group's task is disconnected

    Actor2DProcGroup noSignal;
    auto moved = std::make_shared<Actor2D>();
    // A null signal connects no purge task. Move itself drops the expired second actor and moves
    // the rest by (3, -2).
    noSignal.Add(moved, nullptr);
    noSignal.Add(std::make_shared<Actor2D>(), nullptr);
    EXPECT_FALSE(noSignal.PurgeConnected());
    noSignal.Move(3, -2);
    EXPECT_EQ(noSignal.Size(), 1u) << "Move removes the gone";
    EXPECT_EQ(moved->x, 3.0f);
    EXPECT_EQ(moved->y, -2.0f);
}

TEST(Actor2DProcGroupTest, MoveSweepsFreeActorsAndLeavesAttachedSweepersWhereTheyAre) {
    Scene scene;
    scene.Make(SetOf({{{}, {BoxAt(100, 0, 8, 100)}, {}}}), 0, 0, 1);  // a wall with its left face at 92
    // The parent sits at y 300, away from the wall and the movers.
    auto parent = scene.Make(SetOf({{{}, {}, {}}}), 0, 300);
    struct Case {
        const char* what;
        bool attached;
        std::int32_t mask;
        float x;  // after Move(200, 0) from x 0
    };
    const Case cases[] = {
        {"free with sweep: stops one unit before the wall", false, 1, 83},
        {"free without sweep: moved plainly", false, 0, 200},
        {"attached with sweep: stays", true, 1, 0},
        {"attached without sweep: moved", true, 0, 200},
    };
    for (const Case& c : cases) {
        auto a = scene.Make(MoverSet(), 0, 0);
        a->collisionMask = c.mask;
        if (c.attached) {
            // The offset (0, -300) from the parent's (0, 300) places the child at (0, 0), matching
            // the Warp.
            a->SetParent(parent.get(), 0, -300);
            a->Warp(0, 0);
        }
        Actor2DProcGroup group;
        group.Add(a, nullptr);
        // After Move(200, 0) from x 0, a free sweeper stops at 92 - 8 - 1 = 83, an attached one
        // with a collisionMask is not moved at all, and without a mask both take the whole 200.
        group.Move(200, 0);
        EXPECT_NEAR(a->x, c.x, 0.05f) << c.what;
        // Detaching, releasing and removing the world boxes keeps this mover from blocking the
        // next case's mover, which also starts at the origin.
        a->SetParent(nullptr, 0, 0);
        a->Release();
        a->RemoveWorldBoxes();
    }
}

// --- Script-driven cases --------------------------------------------------------------------

class Actor2DScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        vm_ = CreateScriptVM();
        Sqrat::Table varnok(vm_);
        Sqrat::RootTable(vm_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
    }
    void TearDown() override { sq_close(vm_); }

    // Compiles and runs "::made <- expression" and returns the root slot. Failures are recorded
    // without stopping the test.
    Sqrat::Object Compile(const std::string& expression) {
        Sqrat::Script script(vm_);
        std::string error;
        EXPECT_TRUE(script.CompileString("::made <- " + expression, error, "test")) << error;
        EXPECT_TRUE(script.Run(error)) << error;
        return Sqrat::RootTable(vm_).GetSlot("made");
    }

    // Reads an integer root slot into a value that starts at -1.
    int Root(const char* name) {
        int v = -1;
        Sqrat::RootTable(vm_).GetValue(name, v);
        return v;
    }

    HSQUIRRELVM vm_ = nullptr;
};

TEST_F(Actor2DScriptTest, UpdateReturningFalseStopsTasksControllerMoveAndContacts) {
    Scene scene;
    auto a = scene.Make(MoverSet(), 0, 0);
    auto child = scene.Make(MoverSet(), 0, 0);
    child->SetParent(a.get(), 10, 0);
    int tasks = 0;
    a->AddTask([&] {
        ++tasks;
        return false;
    });
    const Sqrat::Object f = Compile("function() { return false; }");
    a->UpdateFunction().Set(vm_, f, Sqrat::RootTable(vm_));
    a->vx = 5;
    auto* controller = dynamic_cast<AnimationController2D*>(a->GetController().get());
    const std::int32_t frame = controller->keyFrame;
    // The update function returns false, so the task never runs, the controller's key frame holds
    // and the move flag is cleared. MoveStep then leaves x at 0 despite vx 5, yet the child is
    // still placed at offset 10.
    a->Update();
    EXPECT_FALSE(a->GetMoveFlag());
    EXPECT_EQ(tasks, 0);
    EXPECT_EQ(controller->keyFrame, frame);
    a->MoveStep();
    EXPECT_EQ(a->x, 0.0f);
    EXPECT_EQ(child->x, 10.0f) << "children are still placed";

    // This function takes an extra parameter, and calling it throws Sqrat::Exception out of
    // Update.
    a->UpdateFunction().Set(vm_, Compile("function(extra) { return true; }"), Sqrat::RootTable(vm_));
    EXPECT_THROW(a->Update(), Sqrat::Exception);
    // With an empty function object, Update no longer sets the move flag, so the flag stays false
    // from the first call.
    a->UpdateFunction().Set(vm_, Sqrat::Object(), Sqrat::RootTable(vm_));
    a->Update();
    EXPECT_FALSE(a->GetMoveFlag()) << "without a function the flag keeps its value";
}

TEST_F(Actor2DScriptTest, GroupOrderClearAndBulkMoves) {
    Scene scene;
    auto set = MoverSet();
    std::vector<std::shared_ptr<Actor2D>> actors;
    // With priorities 5, 1, 5, Refresh orders by priority and equal ones keep their order:
    // actors[1], actors[0], actors[2].
    for (int p : {5, 1, 5}) {
        actors.push_back(scene.Make(set, 0, 0));
        actors.back()->priority = p;
    }
    // Adds stay pending until the first Refresh.
    EXPECT_EQ(scene.group->GetSize(), 0u) << "before a Refresh";
    scene.group->Refresh();
    ASSERT_EQ(scene.group->GetSize(), 3u);
    EXPECT_EQ(scene.group->At(0), actors[1].get());
    EXPECT_EQ(scene.group->At(1), actors[0].get());
    EXPECT_EQ(scene.group->At(2), actors[2].get());
    // SetPriority(5) with an unchanged value still moves actors[0] behind actors[2], the other
    // actor of priority 5.
    actors[0]->SetPriority(5);
    scene.group->Refresh();
    EXPECT_EQ(scene.group->At(1), actors[2].get());
    EXPECT_EQ(scene.group->At(2), actors[0].get());

    Camera2D camera;
    camera.left = 0;
    camera.right = 1280;
    camera.top = 0;
    camera.bottom = 720;
    scene.group->SetCamera(Sqrat::Object(), &camera);
    actors[0]->y = 300;
    actors[1]->y = 410;
    actors[2]->y = 310;
    scene.group->LoopVertical(100);
    EXPECT_EQ(actors[0]->y, 400.0f);
    EXPECT_EQ(actors[1]->y, 310.0f);
    EXPECT_EQ(actors[2]->y, 310.0f);

    // Move shifts inactive actors too (y 310 - 2 = 308) and moves the camera edges by the same
    // amounts: left 0 + 3, bottom 720 - 2.
    actors[1]->isActive = false;
    scene.group->Move(3, -2);
    EXPECT_EQ(actors[1]->x, 3.0f);
    EXPECT_EQ(actors[1]->y, 308.0f);
    EXPECT_EQ(camera.left, 3.0f);
    EXPECT_EQ(camera.bottom, 718.0f);

    // Clear(4) releases and drops the actors whose group has bit 4 set (groups 5 and 4). Only
    // actors[1], group 2, is left.
    actors[0]->group = 4 | 1;
    actors[1]->group = 2;
    actors[2]->group = 4;
    scene.group->Clear(4);
    EXPECT_EQ(scene.group->GetSize(), 1u);
    EXPECT_EQ(scene.group->At(0), actors[1].get());
    EXPECT_TRUE(actors[0]->released);
}

TEST_F(Actor2DScriptTest, CachedPairsAreDeliveredOnceAndAStaleCacheIsEmpty) {
    Scene scene;
    // The touched box spans x -20..20 and the tester's contact box 14..26, so they overlap. The
    // tester's callbackMask 2 matches the touched callbackGroup 2.
    auto touched = scene.Make(SetOf({{{}, {BoxAt(0, 0, 20, 20)}, {}}}), 0, 0, 1);
    touched->callbackGroup = 2;
    touched->UpdateCollisionTransform();
    auto tester = scene.Make(SetOf({{{}, {}, {BoxAt(0, 0, 6, 6)}}}), 20, 0);
    tester->callbackMask = 2;
    tester->callbackGroup = 1;
    scene.group->Refresh();
    // Refresh brings both actors into the group's list before CacheContactTest finds the pair and
    // sets contactFlag on both sides.
    scene.group->CacheContactTest();
    EXPECT_TRUE(tester->contactFlag);
    EXPECT_TRUE(touched->contactFlag);

    Sqrat::RootTable(vm_).SetValue("calls", 0);
    Sqrat::RootTable(vm_).SetValue("points", 0);
    const Sqrat::Object count = Compile("function(a, b, points) { ::calls += 1; ::points = points.len(); }");
    scene.group->ContactTest(1, 4, count);  // B's mask matches nothing: stays
    EXPECT_EQ(Root("calls"), 0);
    // The matching call delivers the cached pair with its points. A delivered pair is not offered
    // again, even to the later -1 / -1 call.
    scene.group->ContactTest(1, 2, count);
    EXPECT_EQ(Root("calls"), 1);
    EXPECT_GE(Root("points"), 1);
    scene.group->ContactTest(-1, -1, count);
    EXPECT_EQ(Root("calls"), 1) << "delivered once";

    // The cache is remade and then the frame arena is reset. After the reset the cached pairs are
    // no longer delivered, so the call count stays 1.
    scene.group->CacheContactTest();
    GetFrameArena().Reset();  // the next update step
    scene.group->ContactTest(-1, -1, count);
    EXPECT_EQ(Root("calls"), 1) << "a stale cache is empty";

}

}  // namespace
}  // namespace Varnok
