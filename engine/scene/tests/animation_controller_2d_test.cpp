// The 2D controller's playback: key frames passed by Update at several speeds, looping, SetFrame
// forwards and back, take ends with their two functions, selection and its refusals, Init with a
// new set, and the values read from the current take and key frame.
#include "engine/scene/animation_controller_2d.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/scene/tests/controller_fixture.h"

namespace Varnok {
namespace {

using testing::Frame;
using testing::MakeSet;
using testing::Motion;
using testing::Next;
using testing::Take;
using testing::TakeFile;

// A controller that logs what it announces: each key frame change (through the collision
// rebuild) and each end function call, as "k<n>", "take-end" and "motion-end".
struct Logged {
    std::shared_ptr<AnimationController2D> controller = std::make_shared<AnimationController2D>();
    std::vector<std::string> log;

    explicit Logged(std::shared_ptr<AnimationSet2D> set, bool ends = true) {
        controller->Init(std::move(set));
        controller->SetCollisionRebuiltFunction(
            [this] { log.push_back("k" + std::to_string(controller->keyFrame)); });
        if (ends) {
            controller->SetEndTakeFunction([this] { log.push_back("take-end"); });
            controller->SetEndMotionFunction([this] { log.push_back("motion-end"); });
        }
    }
    // Updates n times and returns what they announced.
    std::vector<std::string> Step(int n = 1) {
        log.clear();
        for (int i = 0; i < n; ++i) controller->Update();
        return log;
    }
};

using Log = std::vector<std::string>;

TEST(AnimationController2DTest, UpdatesPassKeyFramesAndAnnounceOnlyTheLast) {
    // Key frames of 2 and 3 frames at speed 100: key frame 1 after 2 updates, the end after 5.
    Logged a(MakeSet(TakeFile({Motion(1, Take({2, 3}))})));
    ASSERT_TRUE(a.controller->SetMotion(1, 0));
    EXPECT_EQ(a.Step(), Log{});
    EXPECT_EQ(a.Step(), Log{"k1"});
    EXPECT_EQ(a.Step(2), Log{});
    EXPECT_EQ(a.Step(), (Log{"take-end", "motion-end"}));
    EXPECT_EQ(a.controller->keyFrame, 1) << "the last key frame stays current";

    // Speed 250 over key frames of one frame each: two or three passed per update, the last named.
    Logged b(MakeSet(TakeFile({Motion(2, Take({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}))})));
    ASSERT_TRUE(b.controller->SetMotion(2, 0));
    b.controller->SetSpeed(250);
    const Log expected[] = {{"k2"}, {"k5"}, {"k7"}, {"k10"}};
    for (const Log& step : expected) EXPECT_EQ(b.Step(), step);
    EXPECT_EQ(b.controller->GetTime(), 1000u);
    EXPECT_EQ(b.controller->GetFrame(), 10);
}

TEST(AnimationController2DTest, LoopingWrapsTheTakeTimeButNotTheTime) {
    Logged a(MakeSet(TakeFile({Motion(1, Take({2, 3}, true))})));
    ASSERT_TRUE(a.controller->SetMotion(1, 0));
    // To take time 480 in key frame 1.
    a.controller->SetSpeed(120);
    EXPECT_EQ(a.Step(4), Log{"k1"});
    ASSERT_EQ(a.controller->GetTakeTime(), 480u);
    a.controller->SetSpeed(100);
    EXPECT_EQ(a.Step(), Log{"k0"});
    EXPECT_EQ(a.controller->GetTakeTime(), 80u);
    EXPECT_EQ(a.controller->GetTime(), 580u);
    EXPECT_EQ(a.controller->GetFrame(), 5);
    // Many takes' worth in one update still ends inside the take.
    a.controller->SetSpeed(100 * 500 + 300);
    EXPECT_EQ(a.Step(), Log{"k1"});
    EXPECT_EQ(a.controller->GetTakeTime(), 380u);
}

TEST(AnimationController2DTest, SetFrameStepsBackOneKeyFrameAtATimeAndWrapsForward) {
    Logged a(MakeSet(TakeFile({Motion(1, Take({1, 1, 1, 1}))})));
    ASSERT_TRUE(a.controller->SetMotion(1, 0));
    ASSERT_TRUE(a.controller->SetKeyFrame(3));
    EXPECT_EQ(a.controller->GetFrame(), 3) << "end time of key frame 2, in frames";

    const struct {
        std::int32_t frame;
        Log announced;
        std::int32_t keyFrame;
        std::uint32_t takeTime;
    } steps[] = {
        {1, {"k1"}, 1, 100},  // back over key frames 3 and 2, one announcement
        {1, {}, 1, 100},      // the same place: nothing
        {6, {"k2"}, 2, 200},  // past the length of 400: wraps to 200, forward through NextKeyFrame
        {0, {"k0"}, 0, 0},   {-1, {"k3"}, 3, 0xFFFFFF9Cu % 400},  // unsigned: a large time, wrapped to 396
    };
    for (const auto& s : steps) {
        a.log.clear();
        a.controller->SetFrame(s.frame);
        EXPECT_EQ(a.log, s.announced) << "frame " << s.frame;
        EXPECT_EQ(a.controller->keyFrame, s.keyFrame) << "frame " << s.frame;
        EXPECT_EQ(a.controller->GetTakeTime(), s.takeTime) << "frame " << s.frame;
    }
}

TEST(AnimationController2DTest, SetKeyFrameSetsTheTimeToThePreviousEnd) {
    Logged a(MakeSet(TakeFile({Motion(1, Take({2, 3, 4}, true))})));
    ASSERT_TRUE(a.controller->SetMotion(1, 0));
    const struct {
        std::int32_t k;
        std::int32_t frame;
    } cases[] = {{0, 0}, {1, 2}, {2, 5}};
    for (const auto& c : cases) {
        ASSERT_TRUE(a.controller->SetKeyFrame(c.k));
        EXPECT_EQ(a.controller->GetFrame(), c.frame) << c.k;
        EXPECT_EQ(a.controller->GetTakeTime(), static_cast<std::uint32_t>(c.frame * 100)) << c.k;
    }
    // After a loop the frame keeps growing.
    a.Step(4);
    EXPECT_EQ(a.controller->GetFrame(), 9);
    EXPECT_EQ(a.controller->keyFrame, 0);
}

TEST(AnimationController2DTest, TakeEndMovesToTheNextTakeUnlessTheEndFunctionChoseOne) {
    auto set =
        MakeSet(TakeFile({Motion(1, Take({1})), Next(Take({1, 1})), Next(Take({2})), Motion(2, Take({1}))}));
    {
        Logged a(set, false);
        ASSERT_TRUE(a.controller->SetMotion(1, 0));
        int ends = 0;
        a.controller->SetEndMotionFunction([&] { ++ends; });
        EXPECT_EQ(a.Step(), Log{"k0"}) << "take 1 selected";
        EXPECT_EQ(a.controller->keyTake, 1);
        a.Step(2);
        EXPECT_EQ(a.controller->keyTake, 2);
        EXPECT_EQ(a.controller->GetFrameTotal(), 200u);
        a.Step(2);
        EXPECT_EQ(ends, 1);
    }
    {
        // An end function that selects another take stops the move to the next take.
        Logged a(set, false);
        ASSERT_TRUE(a.controller->SetMotion(1, 0));
        a.controller->SetEndTakeFunction([&] { a.controller->SetMotion(2, 0); });
        a.Step();
        EXPECT_EQ(a.controller->motion, 2);
        EXPECT_EQ(a.controller->keyTake, 0);
    }
    {
        // One that selects the same take again does not.
        Logged a(set, false);
        ASSERT_TRUE(a.controller->SetMotion(1, 0));
        a.controller->SetEndTakeFunction([&] { a.controller->SetTake(0); });
        a.Step();
        EXPECT_EQ(a.controller->keyTake, 1);
    }
}

TEST(AnimationController2DTest, AfterTheEndBothFunctionsRunAtEveryUpdate) {
    Logged a(MakeSet(TakeFile({Motion(1, Take({1, 1}))})));
    ASSERT_TRUE(a.controller->SetMotion(1, 0));
    a.Step();
    EXPECT_EQ(a.Step(), (Log{"take-end", "motion-end"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Step(), (Log{"take-end", "motion-end"})) << i;
    EXPECT_EQ(a.controller->keyFrame, 1);
    EXPECT_EQ(a.controller->GetTakeTime(), 500u) << "the take time keeps growing";
}

TEST(AnimationController2DTest, AnEndFunctionMayDropTheLastReference) {
    auto set = MakeSet(TakeFile({Motion(1, Take({1}))}));
    auto controller = std::make_shared<AnimationController2D>();
    controller->Init(set);
    ASSERT_TRUE(controller->SetMotion(1, 0));
    int motionEnds = 0;
    controller->SetEndTakeFunction([&] { controller.reset(); });
    controller->SetEndMotionFunction([&] { ++motionEnds; });
    AnimationController2D* raw = controller.get();
    raw->Update();  // under ASan: the controller lives until its take end has run
    EXPECT_FALSE(controller);
    EXPECT_EQ(motionEnds, 1);

    // The same for the owner's function run at a key frame change.
    controller = std::make_shared<AnimationController2D>();
    controller->Init(set);
    controller->SetCollisionRebuiltFunction([&] { controller.reset(); });
    raw = controller.get();
    EXPECT_TRUE(raw->SetMotion(1, 0));
    EXPECT_FALSE(controller);
}

TEST(AnimationController2DTest, SelectionRefusesWhatItCannotReachAndChangesNothing) {
    auto set =
        MakeSet(TakeFile({Motion(1, Take({1, 1})), Next(Take({1})), Next(Take({})), Motion(5, Take({}))}));
    AnimationController2D c;
    EXPECT_FALSE(c.SetMotion(1, 0)) << "no set";
    c.Init(set);
    EXPECT_FALSE(c.SetTake(0)) << "before any motion";
    EXPECT_FALSE(c.SetKeyFrame(0)) << "before any motion";
    ASSERT_TRUE(c.SetMotion(1, 1));
    ASSERT_TRUE(c.SetKeyFrame(0));
    const auto* take = c.GetCurrentTake();
    const auto* frame = c.GetKeyFrame();

    const struct {
        const char* what;
        std::function<bool()> call;
    } refused[] = {
        {"unknown motion", [&] { return c.SetMotion(99, 0); }},
        {"motion without key frames", [&] { return c.SetMotion(5, 0); }},
        {"take past the chain", [&] { return c.SetMotion(1, 3); }},
        {"take without key frames", [&] { return c.SetTake(2); }},
        {"negative take", [&] { return c.SetTake(-1); }},
        {"key frame past the take", [&] { return c.SetKeyFrame(1); }},
        {"negative key frame", [&] { return c.SetKeyFrame(-1); }},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_EQ(c.motion, 1) << r.what;
        EXPECT_EQ(c.keyTake, 1) << r.what;
        EXPECT_EQ(c.GetCurrentTake(), take) << r.what;
        EXPECT_EQ(c.GetKeyFrame(), frame) << r.what;
    }
    // The last take of the motion is followed by one without key frames: the motion ends there.
    int motionEnds = 0;
    c.SetEndMotionFunction([&] { ++motionEnds; });
    c.Update();
    EXPECT_EQ(motionEnds, 1);
    EXPECT_EQ(c.keyTake, 1);
}

TEST(AnimationController2DTest, ScriptWrittenIndicesAndEmptyLengthsStayInsideTheTake) {
    // Key frames of 0 frames make a take of length 0: nothing divides by it, looping rests.
    auto set = MakeSet(TakeFile({Motion(1, Take({0, 0}, true)), Motion(2, Take({1, 1, 1}))}));
    AnimationController2D c;
    c.Init(set);
    ASSERT_TRUE(c.SetMotion(1, 0));
    for (int i = 0; i < 3; ++i) c.Update();
    EXPECT_EQ(c.keyFrame, 0);
    c.SetFrame(7);
    EXPECT_EQ(c.GetFrame(), 7);
    EXPECT_EQ(c.GetTakeTime(), 0u) << "passing the end of a take of length 0 rests at its start";
    EXPECT_EQ(c.GetFrameTotal(), 0u);

    // keyFrame is a script variable: whatever it holds, playback indexes only the take's frames.
    ASSERT_TRUE(c.SetMotion(2, 0));
    for (std::int32_t written : {-5, 3, 100, INT_MAX, INT_MIN}) {
        c.keyFrame = written;
        c.Update();
        c.SetFrame(0);
        c.keyFrame = written;
        c.SetFrame(2);
        c.keyFrame = written;
        c.Init(nullptr);
        EXPECT_GE(c.keyFrame, 0) << written;
        EXPECT_LT(c.keyFrame, 3) << written;
    }
}

TEST(AnimationController2DTest, InitWithANewSetKeepsThePlaceWhereTheMotionExists) {
    auto first = MakeSet(TakeFile({Motion(1, Take({1, 1, 1})), Next(Take({1}))}));
    auto second = MakeSet(TakeFile({Motion(1, Take({4, 4}))}));
    auto third = MakeSet(TakeFile({Motion(2, Take({1}))}));
    Logged a(first);
    ASSERT_TRUE(a.controller->SetMotion(1, 0));
    ASSERT_TRUE(a.controller->SetKeyFrame(2));
    a.controller->Update();  // to take 1 of the motion
    ASSERT_EQ(a.controller->keyTake, 1);
    ASSERT_TRUE(a.controller->SetTake(0));
    ASSERT_TRUE(a.controller->SetKeyFrame(2));
    const std::uint32_t time = a.controller->GetTime();

    // Key frame 2 is past the new take's two: back to 0; time and key take stay.
    a.log.clear();
    a.controller->Init(second);
    EXPECT_EQ(a.log, Log{"k0"});
    EXPECT_EQ(a.controller->GetCurrentTake(), second->FindMotion(1));
    EXPECT_EQ(a.controller->GetTime(), time);
    a.controller->keyFrame = 1;
    a.controller->Init(nullptr);
    EXPECT_EQ(a.controller->GetKeyFrame(), &second->FindMotion(1)->keyFrames[1]) << "null keeps the set";

    // A set without the motion leaves nothing selected: nothing plays.
    a.controller->Init(third);
    EXPECT_EQ(a.controller->GetCurrentTake(), nullptr);
    EXPECT_EQ(a.controller->GetKeyFrame(), nullptr);
    EXPECT_EQ(a.Step(), Log{});
}

TEST(AnimationController2DTest, ValuesFlagsAndPointsOfTheCurrentSelection) {
    qvtools::TakeSpec take = Take({1, 1});
    take.values = {7, 0xFFFF};
    take.keyFrames[1].values[0] = 11;
    take.keyFrames[1].values[23] = 0x8000;
    take.keyFrames[1].flags = {0x80000001u, 5};
    take.keyFrames[1].points = {{3, -4}, {-32768, 32767}};
    auto set = MakeSet(TakeFile({Motion(1, take)}));
    AnimationController2D c;
    c.Init(set);
    EXPECT_EQ(c.GetTakeValue(0), 0) << "nothing selected";
    ASSERT_TRUE(c.SetMotion(1, 0));
    ASSERT_TRUE(c.SetKeyFrame(1));

    const struct {
        const char* what;
        std::int32_t got, expected;
    } cases[] = {
        {"take value 0", c.GetTakeValue(0), 7},
        {"take value 1 zero-extended", c.GetTakeValue(1), 0xFFFF},
        {"take value 2", c.GetTakeValue(2), 0},
        {"take value -1", c.GetTakeValue(-1), 0},
        {"frame value 0", c.GetFrameValue(0), 11},
        {"frame value 23", c.GetFrameValue(23), 0x8000},
        {"frame value 24", c.GetFrameValue(24), 0},
        {"frame flag 0", c.GetFrameFlag(0), static_cast<std::int32_t>(0x80000001u)},
        {"frame flag 1", c.GetFrameFlag(1), 5},
        {"frame flag 2", c.GetFrameFlag(2), 0},
        {"point 0 x", c.GetPointX(0), 3},
        {"point 0 y", c.GetPointY(0), -4},
        {"point 1 x sign-extended", c.GetPointX(1), -32768},
        {"point 1 y", c.GetPointY(1), 32767},
        {"point 2", c.GetPointX(2), 0},
        {"point -1", c.GetPointY(-1), 0},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, k.expected) << k.what;
    float x = 9, y = 9;
    c.GetPoint(0, x, y);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, -4.0f);
    c.GetPoint(5, x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

}  // namespace
}  // namespace Varnok

namespace Varnok {
namespace {

// Clearing the set a controller plays frees its key frames: every controller playing it (also
// one that moved to it with Init, not one that left it) drops them and shows nothing; a new
// SetMotion after a reload plays again.
TEST(AnimationController2DTest, ClearingThePlayedSetDropsTheKeyFrames) {
    const auto spec = TakeFile({Motion(1, Take({2, 3}))});
    auto set = MakeSet(spec);
    auto other = MakeSet(spec);
    auto playing = std::make_shared<AnimationController2D>(nullptr, set);
    auto moved = std::make_shared<AnimationController2D>(nullptr, other);
    auto left = std::make_shared<AnimationController2D>(nullptr, set);
    for (auto* c : {playing.get(), moved.get(), left.get()}) ASSERT_TRUE(c->SetMotion(1, 0));
    moved->Init(set);
    left->Init(other);
    {
        auto gone = std::make_shared<AnimationController2D>(nullptr, set);  // unregisters when it goes
        ASSERT_TRUE(gone->SetMotion(1, 0));
    }

    set->Clear();
    for (auto* c : {playing.get(), moved.get()}) {
        EXPECT_EQ(c->GetKeyFrame(), nullptr);
        EXPECT_EQ(c->GetCurrentTake(), nullptr);
        c->Update();  // nothing to read
        c->Draw();
        EXPECT_EQ(c->GetFrameValue(0), 0);
    }
    EXPECT_NE(left->GetKeyFrame(), nullptr) << "the set it plays was not cleared";

    auto reloaded = MakeSet(spec);
    set->Append(reloaded->Data());
    EXPECT_TRUE(playing->SetMotion(1, 0));
    EXPECT_NE(playing->GetKeyFrame(), nullptr);
}

}  // namespace
}  // namespace Varnok
