/*
 * Tests InputDevices from the pure value conversions up to whole devices: virtual pads driven
 * through SDL's event queue, mouse sums, focus loss, cursor-clip requests and reads racing a
 * writer thread. PadsTest attaches its virtual pads before OpenPads, and each of its read helpers
 * pumps SDL's queue first, so a value set on a virtual pad is read only after its event has passed
 * through PumpInputEvents into the devices. Key checks use index 0x2C, the DirectInput code of Z.
 */
#include "platform/input/input_devices.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/input/sdl_input.h"
#include "platform/input/virtual_pad.h"

namespace platform {
namespace {

// The expectations pin each range: stick Y is negated into XInput's up-positive sense, triggers go
// from 0..32767 to 0..255, joystick axes scale to -1000..1000, and hats become hundredths of a
// degree clockwise from up.
TEST(InputRanges, SdlValuesInTheDevicesRanges) {
    struct StickCase {
        int sdl;
        int y;
    } sticks[] = {{-32768, 32767}, {-1, 1}, {0, 0}, {32767, -32767}};
    for (const auto& c : sticks) EXPECT_EQ(ControllerStickY(c.sdl), c.y) << c.sdl;

    struct TriggerCase {
        int sdl;
        int value;
    } triggers[] = {{-5, 0}, {0, 0}, {64, 0}, {65, 1}, {16384, 128}, {32767, 255}};
    for (const auto& c : triggers) EXPECT_EQ(ControllerTrigger(c.sdl), c.value) << c.sdl;

    struct AxisCase {
        int sdl;
        int value;
    } axes[] = {{-32768, -1000}, {-16384, -500}, {0, 0}, {-1, 0}, {16384, 500}, {32767, 1000}};
    for (const auto& c : axes) EXPECT_EQ(JoystickAxis(c.sdl), c.value) << c.sdl;

    struct HatCase {
        int sdl;
        std::uint32_t pov;
    } hats[] = {{SDL_HAT_CENTERED, kPovCentred}, {SDL_HAT_UP, 0},          {SDL_HAT_RIGHTUP, 4500},
                {SDL_HAT_RIGHT, 9000},           {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000},
                {SDL_HAT_LEFTDOWN, 22500},       {SDL_HAT_LEFT, 27000},    {SDL_HAT_LEFTUP, 31500},
                {SDL_HAT_UP | SDL_HAT_DOWN, kPovCentred}};
    for (const auto& c : hats) EXPECT_EQ(HatToPov(c.sdl), c.pov) << c.sdl;
}

// A virtual controller and a virtual joystick opened by the devices, driven through SDL's events.
class PadsTest : public ::testing::Test {
protected:
    // The pads have to exist before OpenPads, since a pad attached afterwards is never opened; the
    // joystick is given 40 buttons so that GetPadInfo can be checked against that count.
    void SetUp() override {
        std::string error;
        controller_ = VirtualPad::Attach(PadKind::Controller, 0, 0, 0, &error);
        ASSERT_TRUE(controller_) << error;
        joystick_ = VirtualPad::Attach(PadKind::Joystick, 6, 40, 1, &error);
        ASSERT_TRUE(joystick_) << error;
        ASSERT_TRUE(devices_.OpenPads());
        // Drains the events that attaching the pads queued, so every test starts from a quiet
        // queue.
        PumpInputEvents(devices_);
    }
    void TearDown() override { devices_.ClosePads(); }

    // Pumping first brings in every pending virtual-pad change; a failed read fails the test but
    // still returns the default state.
    ControllerState Controller() {
        PumpInputEvents(devices_);
        ControllerState s;
        EXPECT_TRUE(devices_.ReadController(0, &s));
        return s;
    }
    JoystickState Joystick() {
        PumpInputEvents(devices_);
        JoystickState s;
        EXPECT_TRUE(devices_.ReadJoystick(1, &s));
        return s;
    }

    std::unique_ptr<VirtualPad> controller_;
    std::unique_ptr<VirtualPad> joystick_;
    InputDevices devices_;
};

TEST_F(PadsTest, PadsAreOpenedInOrderWithTheirKinds) {
    ASSERT_EQ(devices_.PadCount(), 2);
    const PadInfo c = devices_.GetPadInfo(0);
    const PadInfo j = devices_.GetPadInfo(1);
    EXPECT_EQ(c.kind, PadKind::Controller);
    EXPECT_EQ(c.buttons, 16);
    EXPECT_FALSE(c.name.empty());
    EXPECT_EQ(j.kind, PadKind::Joystick);
    EXPECT_EQ(j.buttons, 40);
    // Indices past the last pad and below zero give an empty PadInfo rather than failing.
    EXPECT_EQ(devices_.GetPadInfo(2).name, "");
    EXPECT_EQ(devices_.GetPadInfo(-1).buttons, 0);

    // Released, centred and with released triggers from the start.
    const ControllerState s = Controller();
    EXPECT_EQ(s.buttons, 0);
    EXPECT_EQ(s.leftTrigger, 0);
    EXPECT_EQ(s.rightTrigger, 0);
    EXPECT_EQ(Joystick().pov, kPovCentred);

    // A pad attached later is never seen; each kind is read only as itself.
    std::string error;
    auto late = VirtualPad::Attach(PadKind::Controller, 0, 0, 0, &error);
    ASSERT_TRUE(late) << error;
    // OpenPads still reports success, but the set of pads stays the one taken at the first call.
    EXPECT_TRUE(devices_.OpenPads());
    PumpInputEvents(devices_);
    EXPECT_EQ(devices_.PadCount(), 2);
    JoystickState js;
    ControllerState cs;
    // Pad 0 is a controller, so it cannot be read as a joystick, and pad 1 cannot be read as a
    // controller.
    EXPECT_FALSE(devices_.ReadJoystick(0, &js));
    EXPECT_FALSE(devices_.ReadController(1, &cs));
    EXPECT_FALSE(devices_.ReadController(2, &cs));
}

TEST_F(PadsTest, ControllerValuesComeInAnXInputPadsRanges) {
    // LEFTY -32768 is full up on SDL's stick, so it reads 32767; RIGHTY 32767 reads -32767; the
    // left trigger is never moved and stays at 0.
    controller_->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    controller_->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // full up
    controller_->SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    controller_->SetAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    controller_->SetButton(SDL_CONTROLLER_BUTTON_A, true);
    controller_->SetButton(SDL_CONTROLLER_BUTTON_START, true);
    controller_->SetButton(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    ControllerState s = Controller();
    EXPECT_EQ(s.thumbLX, -32768);
    EXPECT_EQ(s.thumbLY, 32767);
    EXPECT_EQ(s.thumbRY, -32767);
    EXPECT_EQ(s.leftTrigger, 0);
    EXPECT_EQ(s.rightTrigger, 255);
    // Controller buttons come as one bitmask; releasing A clears only its bit.
    EXPECT_EQ(s.buttons, kPadA | kPadStart | kPadDpadLeft);
    controller_->SetButton(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(Controller().buttons, kPadStart | kPadDpadLeft);
}

// Axes come scaled to -1000..1000, the hat becomes 31500 for left-up, and buttons are bytes with
// 0x80 for down.
TEST_F(PadsTest, JoystickValuesComeInDirectInputsLayout) {
    joystick_->SetAxis(0, -32768);
    joystick_->SetAxis(5, 32767);
    joystick_->SetHat(0, SDL_HAT_LEFTUP);
    joystick_->SetButton(0, true);
    joystick_->SetButton(31, true);
    joystick_->SetButton(35, true);  // beyond the 32 the state holds
    const JoystickState s = Joystick();
    EXPECT_EQ(s.axes[0], -1000);
    EXPECT_EQ(s.axes[5], 1000);
    EXPECT_EQ(s.pov, 31500u);
    EXPECT_EQ(s.buttons[0], 0x80);
    EXPECT_EQ(s.buttons[31], 0x80);
    EXPECT_EQ(s.buttons[1], 0);
}

TEST_F(PadsTest, AVanishedPadReadsNothing) {
    // Destroying the virtual joystick queues SDL_JOYDEVICEREMOVED, which the pump passes on to
    // OnPadRemoved.
    joystick_.reset();
    PumpInputEvents(devices_);
    JoystickState s;
    EXPECT_FALSE(devices_.ReadJoystick(1, &s));
    EXPECT_EQ(devices_.PadCount(), 2);  // the set of pads never changes
    ControllerState c;
    EXPECT_TRUE(devices_.ReadController(0, &c));
}

// Relative motion adds up between takes: dx is 3 + 2 = 5, dy is -4 + 1 = -3, and the wheel is 1 +
// 2 = 3 notches, each worth kWheelDelta. SDL's left, right and X2 buttons land in slots 0, 1 and
// 4, and the cursor is the last absolute position, (12, 21).
TEST(InputDevices, MouseAddsUpBetweenReads) {
    InputDevices devices;
    devices.OnMouseMove(10, 20, 3, -4);
    devices.OnMouseMove(12, 21, 2, 1);
    devices.OnMouseWheel(1);
    devices.OnMouseWheel(2);
    devices.OnMouseButton(SDL_BUTTON_LEFT, true);
    devices.OnMouseButton(SDL_BUTTON_RIGHT, true);
    devices.OnMouseButton(SDL_BUTTON_X2, true);
    devices.OnMouseButton(9, true);  // no such button: ignored
    MouseState m;
    devices.TakeMouse(&m);
    EXPECT_EQ(m.dx, 5);
    EXPECT_EQ(m.dy, -3);
    EXPECT_EQ(m.wheel, 3 * kWheelDelta);
    EXPECT_EQ(m.buttons, (std::array<std::uint8_t, 8>{0x80, 0x80, 0, 0, 0x80, 0, 0, 0}));
    int x = 0, y = 0;
    devices.GetCursor(&x, &y);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 21);
    // A take resets only dx, dy and wheel; button bytes follow presses and releases, not takes.
    devices.TakeMouse(&m);  // movement was taken; buttons stay held
    EXPECT_EQ(m.dx, 0);
    EXPECT_EQ(m.wheel, 0);
    EXPECT_EQ(m.buttons[0], 0x80);
}

// Losing focus clears Z and the left button, since their release would never arrive; once
// always-in-front is set, InFront is true again and a new Z press is recorded.
TEST(InputDevices, FocusLossReleasesKeysAndButtonsUnlessAlwaysInFront) {
    InputDevices devices;
    EXPECT_TRUE(devices.InFront());  // without a window
    devices.OnKey(SDL_SCANCODE_Z, true);
    devices.OnMouseButton(SDL_BUTTON_LEFT, true);
    devices.OnFocus(false);
    EXPECT_FALSE(devices.InFront());
    KeyBuffer keys{};
    devices.ReadKeys(&keys);
    EXPECT_EQ(keys[0x2C], 0);
    MouseState m;
    devices.TakeMouse(&m);
    EXPECT_EQ(m.buttons[0], 0);
    devices.SetAlwaysInFront(true);
    EXPECT_TRUE(devices.InFront());
    devices.OnKey(SDL_SCANCODE_Z, true);
    devices.ReadKeys(&keys);
    EXPECT_EQ(keys[0x2C], 0x80);
}

// The clipper sees only changes: a, a, b, none, none reaches it as a, b, none; with the clipper
// cleared, a request calls nothing.
TEST(InputDevices, ClipRequestsReachTheWindowOnlyWhenTheyChange) {
    InputDevices devices;
    std::vector<std::optional<ClipRect>> applied;
    devices.SetCursorClipper([&](std::optional<ClipRect> r) { applied.push_back(r); });
    const ClipRect a{16, 16, 1264, 704};
    const ClipRect b{16, 16, 624, 464};
    devices.RequestCursorClip(&a);
    devices.RequestCursorClip(&a);
    devices.RequestCursorClip(&b);
    devices.RequestCursorClip(nullptr);
    devices.RequestCursorClip(nullptr);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0], a);
    EXPECT_EQ(applied[1], b);
    EXPECT_FALSE(applied[2].has_value());
    devices.SetCursorClipper(nullptr);
    devices.RequestCursorClip(&a);  // no window: nothing to call
    EXPECT_EQ(applied.size(), 3u);
}

// The window thread feeds while the tick reads: every read is a whole state.
TEST(InputDevices, TheTickReadsWholeStatesWhileTheWindowThreadFeeds) {
    // Every move is (1, 1), so a take with dx different from dy would show a torn read; the take
    // after join collects whatever came after the loop's last take.
    InputDevices devices;
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int i = 0; i < 20000; ++i) {
            devices.OnMouseMove(i, i, 1, 1);
            devices.OnMouseButton(SDL_BUTTON_LEFT, (i & 1) != 0);
            devices.OnKey(SDL_SCANCODE_A + (i % 26), (i & 1) == 0);
        }
        done = true;
    });
    long long moved = 0;
    MouseState m;
    KeyBuffer keys{};
    while (!done) {
        devices.TakeMouse(&m);
        EXPECT_EQ(m.dx, m.dy);
        moved += m.dx;
        devices.ReadKeys(&keys);
    }
    window.join();
    devices.TakeMouse(&m);
    moved += m.dx;
    EXPECT_EQ(moved, 20000);  // no movement lost or counted twice
}

}  // namespace
}  // namespace platform
