// Logical devices, clusters and the input frame word: the hold-counter rule as tables of updates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "engine/input_sound/input_device.h"
#include "engine/input_sound/tests/input_fixture.h"

namespace ZQ4 {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr int kRight = 205, kLeft = 203, kZ = 44;

class LogicalDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = std::make_shared<qvtest::FakeInput>();
        input_->pads.resize(2);
        keyboard_.SetInput(*input_);
        keyboard_.SetAssign(INPUTDEVICEASSIGN::KeyboardDefault());
        pad_.SetInputShared(input_);
        pad_.SetAssign(INPUTDEVICEASSIGN::ControllerDefault(0));
    }
    // Holds the keys for one update of the keyboard device.
    void KeyStep(std::set<int> keys) {
        input_->keys = std::move(keys);
        keyboard_.Update();
    }

    std::shared_ptr<qvtest::FakeInput> input_;
    InputDevice keyboard_;
    InputDevice pad_;
};

TEST_F(LogicalDeviceTest, HoldCountersAndReleaseValues) {
    struct Step {
        std::set<int> keys;
        int x, xr, b0, b0r;
        float ax;
    };
    const Step steps[] = {
        {{kRight}, 1, 0, 0, 0, 1.0f},
        {{kRight, kZ}, 2, 0, 1, 0, 1.0f},
        {{kRight, kZ}, 3, 0, 2, 0, 1.0f},
        {{}, 0, 3, 0, 2, 0.0f},  // let go: the release values for one update
        {{}, 0, 0, 0, 0, 0.0f},
        {{kRight}, 1, 0, 0, 0, 1.0f},
        {{kRight, kLeft}, -1, 0, 0, 0, -1.0f},  // left wins and starts over; no release value
        {{kLeft}, -2, 0, 0, 0, -1.0f},
        {{}, 0, -2, 0, 0, 0.0f},
    };
    int n = 0;
    for (const Step& s : steps) {
        KeyStep(s.keys);
        ++n;
        EXPECT_EQ(keyboard_.x, s.x) << "update " << n;
        EXPECT_EQ(keyboard_.xr, s.xr) << "update " << n;
        EXPECT_EQ(keyboard_.b[0], s.b0) << "update " << n;
        EXPECT_EQ(keyboard_.br[0], s.b0r) << "update " << n;
        EXPECT_EQ(keyboard_.ax, s.ax) << "update " << n;
    }
}

TEST_F(LogicalDeviceTest, WaitButtonUp) {
    KeyStep({kZ});
    KeyStep({kZ});
    keyboard_.WaitButtonUp();
    EXPECT_EQ(keyboard_.b[0], kMin);
    EXPECT_EQ(keyboard_.br[0], 2);  // the hold count
    EXPECT_EQ(keyboard_.b[1], kMin);
    struct Step {
        std::set<int> keys;
        std::int32_t b0, b0r, b1r;
    };
    const Step steps[] = {
        {{kZ}, kMin + 1, 0, kMin},  // still held: far below zero; button 1 was up and shows the mark
        {{kZ}, kMin + 2, 0, 0},
        {{}, 0, kMin + 2, 0},       // let go: a negative release value
        {{kZ}, 1, 0, 0},            // a new press counts from 1
    };
    for (const Step& s : steps) {
        KeyStep(s.keys);
        EXPECT_EQ(keyboard_.b[0], s.b0);
        EXPECT_EQ(keyboard_.br[0], s.b0r);
        EXPECT_EQ(keyboard_.br[1], s.b1r);
    }
    EXPECT_EQ(keyboard_.x, 0);  // directions are not affected
}

TEST_F(LogicalDeviceTest, ControllerReader) {
    JOYSTICKSTATE& pad = input_->pads[0];
    pad.x = -600;
    pad.y = 501;
    pad.rx = 250;
    pad.ry = -1000;
    pad.buttons[3] = 1;
    pad_.Update();
    EXPECT_EQ(pad_.x, -1);
    EXPECT_EQ(pad_.y, 1);
    EXPECT_FLOAT_EQ(pad_.ax, -0.6f);
    EXPECT_FLOAT_EQ(pad_.ay, 0.501f);
    EXPECT_FLOAT_EQ(pad_.rx, 0.25f);
    EXPECT_FLOAT_EQ(pad_.ry, -1.0f);
    EXPECT_EQ(pad_.b[3], 1);
    EXPECT_FLOAT_EQ(pad_.direction, static_cast<float>(std::atan2(0.501, -0.6)));
    EXPECT_NEAR(pad_.power, std::hypot(0.6, 0.501), 1e-6);
    pad.x = -1000;
    pad.y = -1000;
    pad_.Update();
    EXPECT_FLOAT_EQ(pad_.power, 1.0f);  // limited to 1
    EXPECT_FLOAT_EQ(pad_.direction, static_cast<float>(-0.75 * std::numbers::pi));

    // A controller without a record leaves the state as it was.
    input_->missing.insert(0);
    pad_.Update();
    EXPECT_EQ(pad_.x, -2);
    EXPECT_EQ(pad_.b[3], 2);
}

TEST_F(LogicalDeviceTest, TheMappingChoosesTheReader) {
    KeyStep({kRight});
    EXPECT_EQ(keyboard_.GetLastDevice(), -1);

    // Device -2 (or any other negative device): updates change nothing.
    INPUTDEVICEASSIGN none;
    keyboard_.SetAssign(none);
    KeyStep({});
    EXPECT_EQ(keyboard_.x, 1);
    EXPECT_EQ(keyboard_.GetLastDevice(), -2);

    // A controller the service does not have: the empty mapping, nothing read.
    pad_.SetAssign(INPUTDEVICEASSIGN::ControllerDefault(2));
    EXPECT_EQ(pad_.GetLastDevice(), -2);
    EXPECT_EQ(pad_.GetAssign().up, 0);
    EXPECT_EQ(pad_.GetAssign().b[11], 0);
    input_->pads[0].buttons[0] = 1;
    pad_.Update();
    EXPECT_EQ(pad_.b[0], 0);

    // Unmapped buttons keep their counters; the keyboard reader ignores directions with an unmapped half.
    INPUTDEVICEASSIGN partial = INPUTDEVICEASSIGN::KeyboardDefault();
    partial.b[0] = -1;
    partial.right = -1;
    keyboard_.SetAssign(partial);
    keyboard_.b[0] = 9;
    keyboard_.x = 4;
    KeyStep({kLeft});
    EXPECT_EQ(keyboard_.b[0], 9);
    EXPECT_EQ(keyboard_.x, 4);

    // A fresh device has no reader: owners assign a mapping first.
    InputDevice fresh;
    EXPECT_EQ(fresh.GetLastDevice(), 0);
    EXPECT_THROW(fresh.Update(), std::bad_function_call);
    keyboard_.SetUpdateFunction(nullptr);
    EXPECT_THROW(keyboard_.Update(), std::bad_function_call);
    keyboard_.ResetUpdateFunction();
    keyboard_.SetAssign(INPUTDEVICEASSIGN::KeyboardDefault());
    EXPECT_NO_THROW(keyboard_.Update());
}

TEST_F(LogicalDeviceTest, AnUpdateFunctionReplacesTheRead) {
    int calls = 0;
    keyboard_.SetUpdateFunction([&](INPUTDEVICESTATE* s) {
        ++calls;
        ApplyInputFrame(*s, 0x0002);  // right
    });
    KeyStep({kLeft});
    KeyStep({kLeft});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(keyboard_.x, 2);
    EXPECT_FLOAT_EQ(keyboard_.power, 0.0f);
    keyboard_.ResetUpdateFunction();
    KeyStep({kLeft});
    EXPECT_EQ(keyboard_.x, -1);
    keyboard_.Clear();
    EXPECT_EQ(keyboard_.x, 0);
    EXPECT_EQ(keyboard_.ax, 0.0f);
}

// A cluster over a keyboard device and a pad device, merged in member order.
class TestCluster : public InputDeviceCluster {
public:
    using InputDeviceCluster::AddMember;
};

TEST_F(LogicalDeviceTest, ClusterMerge) {
    TestCluster cluster;
    cluster.AddMember(&pad_);
    cluster.AddMember(&keyboard_);
    EXPECT_EQ(cluster.GetLastDevice(), -2);
    input_->pads[0].x = -800;
    input_->pads[0].buttons[0] = 1;
    input_->pads[0].ry = 400;
    for (int i = 0; i < 4; ++i) {
        KeyStep({kRight});
        if (i >= 2) pad_.Update();
    }
    ASSERT_EQ(keyboard_.x, 4);
    ASSERT_EQ(pad_.x, -2);
    cluster.Update();
    EXPECT_EQ(cluster.x, 4);
    EXPECT_EQ(cluster.GetLastDevice(), -1);
    EXPECT_EQ(cluster.b[0], 2);     // the pad's button
    EXPECT_FLOAT_EQ(cluster.ax, 1.0f);  // the value farthest from 0
    EXPECT_FLOAT_EQ(cluster.ry, 0.4f);
    EXPECT_EQ(cluster.direction, 0.0f);  // not computed for clusters

    // The pad lets its button go while nobody holds it: its release value shows; the keyboard's
    // release of right shows too, as nothing else holds a direction.
    input_->pads[0].buttons[0] = 0;
    input_->pads[0].x = 0;
    pad_.Update();
    KeyStep({});
    cluster.Update();
    EXPECT_EQ(cluster.b[0], 0);
    EXPECT_EQ(cluster.br[0], 2);
    EXPECT_EQ(cluster.x, 0);
    EXPECT_EQ(cluster.xr, 4);
    EXPECT_EQ(cluster.GetLastDevice(), -1);  // kept from the last win

    // Held on one member, released on another: held wins, no release value.
    input_->pads[0].buttons[0] = 1;
    pad_.Update();
    KeyStep({kZ});
    KeyStep({});
    cluster.Update();
    EXPECT_EQ(cluster.b[0], 1);
    EXPECT_EQ(cluster.br[0], 0);
    EXPECT_EQ(cluster.GetLastDevice(), 0);

    // WaitButtonUp reaches every member.
    cluster.WaitButtonUp();
    EXPECT_EQ(pad_.b[0], kMin);
    EXPECT_EQ(keyboard_.b[0], kMin);
    cluster.Update();
    EXPECT_EQ(cluster.b[0], 0);  // a member far below zero never wins
}

TEST(InputFrame, PackAndApply) {
    INPUTDEVICESTATE s;
    s.x = -3;
    s.b[0] = 1;
    s.b[11] = 7;
    s.b[5] = -4;  // waiting for up: not held
    EXPECT_EQ(PackInputFrame(s), 0x8011);
    s = {};
    s.x = 2;
    s.y = 9;
    EXPECT_EQ(PackInputFrame(s), 0x000A);

    INPUTDEVICESTATE a;
    a.b[2] = 5;
    a.ax = 0.5f;
    ApplyInputFrame(a, 0x0000);
    EXPECT_EQ(a.b[2], 0);
    EXPECT_EQ(a.br[2], 5);
    EXPECT_EQ(a.ax, 0.5f);  // analog values are left alone

    // Words played back give the counters of the device that was recorded; a word with both
    // halves of a direction reads as the negative one.
    struct Step {
        std::uint16_t word;
        int x, xr, y;
        std::uint16_t packed;
    };
    const Step steps[] = {
        {0x0002, 1, 0, 0, 0x0002},  {0x0002, 2, 0, 0, 0x0002},  {0x0002, 3, 0, 0, 0x0002},
        {0x0000, 0, 3, 0, 0x0000},  {0x0000, 0, 0, 0, 0x0000},  {0x0003, -1, 0, 0, 0x0001},
        {0x000C, 0, -1, -1, 0x0004},
    };
    INPUTDEVICESTATE r;
    for (const Step& step : steps) {
        ApplyInputFrame(r, step.word);
        EXPECT_EQ(r.x, step.x) << step.word;
        EXPECT_EQ(r.xr, step.xr) << step.word;
        EXPECT_EQ(r.y, step.y) << step.word;
        EXPECT_EQ(PackInputFrame(r), step.packed) << step.word;
    }
}

}  // namespace
}  // namespace ZQ4
