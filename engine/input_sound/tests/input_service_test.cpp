// The input service and its device layer: the code tables, the records of both pad kinds, and the
// snapshots the tick publishes for the game thread.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/input_sound/tests/input_fixture.h"

namespace ZQ4 {
namespace {

using qvtest::PadRig;

// Buttons 5 and 31 are set and every axis and hat is off centre; each code must read as listed,
// and -1, 32, 511, 528 and 800 read released.
TEST(InputCodes, ButtonCodes) {
    JOYSTICKSTATE r;
    r.buttons[5] = 0x80;
    r.buttons[31] = 1;
    r.x = 501;
    r.y = -501;
    r.z = 500;  // exactly 500 is not beyond it
    r.rx = -500;
    r.ry = 700;
    r.rz = -1000;
    r.hatX = -1;
    r.hatY = 1;
    struct Case {
        int code;
        bool pressed;
    } cases[] = {
        {5, true},    {773, true},  {31, true},   {799, true},  {4, false},   {-1, false},
        {32, false},  {767, false}, {800, false}, {511, false}, {528, false},
        {512, true},  {513, false}, {514, false}, {515, false}, {516, true},  {517, false},
        {518, false}, {519, true},  {520, false}, {521, false}, {522, false}, {523, true},
        {524, false}, {525, false}, {526, true},  {527, true},
    };
    // A null record reads released for any code.
    for (const Case& c : cases) EXPECT_EQ(ButtonOfCode(&r, c.code), c.pressed) << c.code;
    EXPECT_FALSE(ButtonOfCode(nullptr, 5));
}

// Axis codes scale the record's values by 1000 into -1..1, as y -500 gives -0.5 and z 1 gives
// 0.001; 262 and 263 give hatX and hatY whole, and 255, 264 and a null record give 0.
TEST(InputCodes, AxisCodes) {
    JOYSTICKSTATE r;
    r.x = 1000;
    r.y = -500;
    r.z = 1;
    r.rx = -1000;
    r.ry = 250;
    r.rz = 999;
    r.hatX = 1;
    r.hatY = -1;
    struct Case {
        int code;
        float value;
    } cases[] = {{256, 1.0f},   {257, -0.5f}, {258, 0.001f}, {259, -1.0f}, {260, 0.25f},
                 {261, 0.999f}, {262, 1.0f},  {263, -1.0f},  {255, 0.0f},  {264, 0.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(AxisOfCode(&r, c.code), c.value) << c.code;
    EXPECT_EQ(AxisOfCode(nullptr, 256), 0.0f);
}

// Values turn clockwise from up: 0 gives (0,-1), 9000 (1,0), 18000 (0,1), 27000 (-1,0), with
// diagonals between; 0xFFFFFFFF and 0x0000FFFF read centred.
TEST(InputCodes, PointOfViewAsHat) {
    struct Case {
        std::uint32_t pov;
        int x, y;
    } cases[] = {
        {0xFFFFFFFFu, 0, 0}, {0x0000FFFFu, 0, 0}, {0, 0, -1},    {4500, 1, -1},   {9000, 1, 0},
        {13500, 1, 1},       {18000, 0, 1},       {22500, -1, 1}, {27000, -1, 0}, {31500, -1, -1},
    };
    for (const Case& c : cases) {
        // Starting at 7 makes a case that leaves x or y unset fail instead of passing by chance.
        std::int32_t x = 7, y = 7;
        PovToHat(c.pov, &x, &y);
        EXPECT_EQ(x, c.x) << c.pov;
        EXPECT_EQ(y, c.y) << c.pov;
    }
}

// Sticks scale by 1000 over 32768: -32768 gives -1000, 16384 gives 500, 32767 gives 999; Y is
// negated, so full up reads -999 and full down 1000. Triggers map 0..255 onto 0..1000, 128 landing
// on 501.
TEST(InputCodes, ControllerRecords) {
    platform::ControllerState pad;
    pad.thumbLX = -32768;  // full left
    pad.thumbLY = 32767;   // full up
    pad.thumbRX = 16384;
    pad.thumbRY = -32768;
    pad.leftTrigger = 255;
    pad.rightTrigger = 128;
    pad.buttons = platform::kPadA | platform::kPadBack | platform::kPadRightShoulder | platform::kPadDpadRight |
                  platform::kPadDpadUp;
    const JOYSTICKSTATE r = ControllerRecord(pad);
    EXPECT_EQ(r.x, -1000);
    EXPECT_EQ(r.y, -999);
    EXPECT_EQ(r.rx, 500);
    EXPECT_EQ(r.ry, 1000);
    EXPECT_EQ(r.z, 1000);
    EXPECT_EQ(r.rz, 501);
    EXPECT_EQ(r.hatX, 1);
    EXPECT_EQ(r.hatY, -1);
    // The d-pad feeds only hatX and hatY; the button array gets just the three other flags.
    const std::uint8_t expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r.buttons[i], expected[i]) << i;
}

// The second argument bounds the copied buttons: 40 is held to the record's 32 slots and 3 copies
// indices 0 to 2 only; pov 18000 becomes hatY 1.
TEST(InputCodes, JoystickRecordsKeepAtMost32Buttons) {
    platform::JoystickState pad;
    pad.axes = {-1000, 1000, 3, 4, 5, 6};
    pad.pov = 18000;
    pad.buttons.fill(0x80);
    JOYSTICKSTATE r = JoystickRecord(pad, 40);
    EXPECT_EQ(r.x, -1000);
    EXPECT_EQ(r.rz, 6);
    EXPECT_EQ(r.hatY, 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(r.buttons[i], 0x80) << i;
    r = JoystickRecord(pad, 3);
    EXPECT_EQ(r.buttons[2], 0x80);
    EXPECT_EQ(r.buttons[3], 0);
}

TEST(InputService, BothPadKindsThroughTheTick) {
    // Index 0 reports 16 buttons and index 1 reports 40; -1 names the keyboard, while 2 and -2
    // give no name and 2 and -1 no state.
    PadRig rig("cj");
    IInput& input = *rig.input;
    ASSERT_EQ(input.GetJoystickCount(), 2);
    EXPECT_EQ(input.GetButtonCount(0), 16);
    EXPECT_EQ(input.GetButtonCount(1), 40);
    EXPECT_EQ(input.GetButtonCount(2), 0);
    EXPECT_EQ(input.GetButtonCount(-1), 0);
    std::string name = "x";
    EXPECT_EQ(input.GetDeviceName(name, -1), "keyboard");
    EXPECT_FALSE(input.GetDeviceName(name, 0).empty());
    EXPECT_EQ(input.GetDeviceName(name, 2), "");
    EXPECT_EQ(input.GetDeviceName(name, -2), "");
    EXPECT_EQ(input.GetJoystickState(2), nullptr);
    EXPECT_EQ(input.GetJoystickState(-1), nullptr);

    rig.Pad(0).SetAxis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    rig.Pad(0).SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    rig.Pad(0).SetButton(SDL_CONTROLLER_BUTTON_B, true);
    rig.Pad(1).SetHat(0, SDL_HAT_RIGHT);
    rig.Pad(1).SetButton(35, true);  // beyond the 32 the record holds
    rig.Pad(1).SetButton(2, true);
    // The new pad settings show only after Step; before it the service reads its earlier snapshot.
    rig.Step();
    const JOYSTICKSTATE* c = input.GetJoystickState(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x, -1000);
    EXPECT_EQ(c->y, -999);
    EXPECT_EQ(c->buttons[1], 1);
    EXPECT_TRUE(input.GetButton(c, 515));  // left
    EXPECT_TRUE(input.GetButton(c, 516));  // up
    const JOYSTICKSTATE* j = input.GetJoystickState(1);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->hatX, 1);
    EXPECT_EQ(j->buttons[2], 0x80);
    EXPECT_TRUE(input.GetButton(j, 525));
    EXPECT_FLOAT_EQ(input.GetAxis(j, 262), 1.0f);

    // A vanished pad reads zero; its index stays.
    rig.pads[1].reset();
    // The vanished pad's slot stays with a zeroed record, so index 1 keeps naming the same slot.
    rig.Step();
    EXPECT_EQ(input.GetJoystickCount(), 2);
    ASSERT_NE(input.GetJoystickState(1), nullptr);
    EXPECT_EQ(input.GetJoystickState(1)->hatX, 0);
    EXPECT_FALSE(input.GetButton(input.GetJoystickState(1), 2));
}

// With either Alt held Enter reads up although its key stays down, and reads down again once that
// Alt is released.
TEST(InputService, AltHoldsEnterUp) {
    PadRig rig("");
    rig.devices->OnKey(SDL_SCANCODE_RETURN, true);
    rig.Step();
    EXPECT_TRUE(rig.input->IsKeyDown(0x1C));
    for (int alt : {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}) {
        rig.devices->OnKey(alt, true);
        rig.Step();
        EXPECT_FALSE(rig.input->IsKeyDown(0x1C)) << alt;
        EXPECT_TRUE(rig.input->IsKeyDown(alt == SDL_SCANCODE_LALT ? 0x38 : 0xB8));
        rig.devices->OnKey(alt, false);
        rig.Step();
        EXPECT_TRUE(rig.input->IsKeyDown(0x1C));
    }
    EXPECT_TRUE(rig.input->IsKeyDown(0x1C + 256));  // the code's low byte
}

TEST(InputService, OutOfFrontKeysAndPadsReadReleased) {
    PadRig rig("c");
    rig.devices->OnKey(SDL_SCANCODE_Z, true);
    rig.Pad(0).SetButton(SDL_CONTROLLER_BUTTON_A, true);
    rig.devices->OnMouseButton(SDL_BUTTON_RIGHT, true);
    rig.devices->OnMouseMove(5, 5, 2, 0);
    rig.Step();
    EXPECT_TRUE(rig.input->IsKeyDown(0x2C));
    EXPECT_TRUE(rig.input->GetButton(rig.input->GetJoystickState(0), 0));
    EXPECT_EQ(rig.input->GetMouseState(nullptr)->lX, 2);
    EXPECT_TRUE(rig.input->GetWindowState().inFront);

    // Out of front, keys and pad buttons read released, the mouse buttons hold and movement reads
    // zero.
    rig.devices->OnFocus(false);
    rig.devices->OnKey(SDL_SCANCODE_X, true);  // keys pressed out of front are not seen either
    rig.devices->OnMouseButton(SDL_BUTTON_RIGHT, true);
    rig.devices->OnMouseMove(9, 5, 4, 0);
    rig.Step();
    EXPECT_FALSE(rig.input->IsKeyDown(0x2C));
    EXPECT_FALSE(rig.input->IsKeyDown(0x2D));
    EXPECT_FALSE(rig.input->GetButton(rig.input->GetJoystickState(0), 0));
    const MOUSESTATE* mouse = rig.input->GetMouseState(nullptr);
    EXPECT_EQ(mouse->lX, 0);                 // no movement repeats
    EXPECT_EQ(mouse->rgbButtons[1], 0x80);  // the buttons keep their last state
    EXPECT_FALSE(rig.input->GetWindowState().inFront);

    // Back in front, X, still held though pressed out of front, reads down, and the motion made
    // while out of front is never delivered.
    rig.devices->OnFocus(true);
    rig.Step();
    EXPECT_TRUE(rig.input->IsKeyDown(0x2D));
    EXPECT_TRUE(rig.input->GetButton(rig.input->GetJoystickState(0), 0));
    EXPECT_EQ(rig.input->GetMouseState(nullptr)->lX, 0);  // movement out of front is dropped
}

// Update is the tick that gathers device state and TakeSnapshot the step that publishes it;
// queries only see the last published snapshot.
TEST(InputService, AStepHoldsOneSnapshotAndMovementIsNeverLost) {
    PadRig rig("");
    rig.devices->OnClientSize(640, 480);
    rig.devices->OnKey(SDL_SCANCODE_Z, true);
    rig.devices->OnMouseMove(100, 50, 3, 1);
    rig.input->Update();
    EXPECT_FALSE(rig.input->IsKeyDown(0x2C));  // the step began before that tick
    rig.input->TakeSnapshot();
    EXPECT_TRUE(rig.input->IsKeyDown(0x2C));
    rig.devices->OnKey(SDL_SCANCODE_Z, false);
    rig.input->Update();
    EXPECT_TRUE(rig.input->IsKeyDown(0x2C));  // still this step's reading

    // Two ticks before the next step: their movement and wheel add up; a step without a tick
    // sees none.
    rig.devices->OnMouseMove(104, 48, 4, -2);
    rig.devices->OnMouseWheel(1);
    rig.input->Update();
    rig.devices->OnMouseMove(105, 48, 1, 0);
    rig.devices->OnMouseWheel(1);
    rig.input->Update();
    rig.input->TakeSnapshot();
    EXPECT_FALSE(rig.input->IsKeyDown(0x2C));
    POINT p;
    const MOUSESTATE* m = rig.input->GetMouseState(&p);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lX, 4 + 1);
    EXPECT_EQ(m->lY, -2);
    EXPECT_EQ(m->lZ, 240);
    EXPECT_EQ(p.x, 105);
    EXPECT_EQ(p.y, 48);
    EXPECT_EQ(rig.input->GetWindowState().width, 640);
    EXPECT_EQ(rig.input->GetWindowState().height, 480);
    // A snapshot with no tick since the last carries no movement or wheel.
    rig.input->TakeSnapshot();
    EXPECT_EQ(rig.input->GetMouseState(nullptr)->lX, 0);
    EXPECT_EQ(rig.input->GetMouseState(nullptr)->lZ, 0);
}

// Each kind of input that latches presses: how to press or release it, and whether the step's
// reading has it down.
struct LatchedInput {
    // Label shown in the failure trace.
    const char* what;
    // press(true) presses the input and press(false) releases it, without pumping.
    std::function<void(bool)> press;
    // Reads whether the current snapshot has the input down.
    std::function<bool()> seen;
};

// The functions refer to rig, so the list must not outlive it; the entries cover keyboard,
// controller button and d-pad on pad 0, joystick button and hat on pad 1, and the left mouse
// button.
std::vector<LatchedInput> LatchedInputs(PadRig& rig) {
    IInput& input = *rig.input;
    return {
        {"key", [&](bool down) { rig.devices->OnKey(SDL_SCANCODE_Z, down); }, [&] { return input.IsKeyDown(0x2C); }},
        {"controller button", [&](bool down) { rig.Pad(0).SetButton(SDL_CONTROLLER_BUTTON_A, down); },
         [&] { return input.GetButton(input.GetJoystickState(0), 0); }},
        {"controller d-pad", [&](bool down) { rig.Pad(0).SetButton(SDL_CONTROLLER_BUTTON_DPAD_LEFT, down); },
         [&] { return input.GetButton(input.GetJoystickState(0), 527); }},
        {"joystick button", [&](bool down) { rig.Pad(1).SetButton(7, down); },
         [&] { return input.GetButton(input.GetJoystickState(1), 7); }},
        {"joystick hat", [&](bool down) { rig.Pad(1).SetHat(0, down ? SDL_HAT_UP : SDL_HAT_CENTERED); },
         [&] { return input.GetButton(input.GetJoystickState(1), 524); }},
        {"mouse button", [&](bool down) { rig.devices->OnMouseButton(SDL_BUTTON_LEFT, down); },
         [&] { return input.GetMouseState(nullptr)->rgbButtons[0] == 0x80; }},
    };
}

// A key, button or hat direction pressed and released between two ticks is seen by one step,
// also when a second tick comes before that step; a held one's release is not delayed.
TEST(InputService, ATapShorterThanATickIsSeenByOneStep) {
    PadRig rig("cj");
    IInput& input = *rig.input;
    for (const LatchedInput& c : LatchedInputs(rig)) {
        SCOPED_TRACE(c.what);
        for (const int ticks : {1, 2}) {
            SCOPED_TRACE(ticks);
            c.press(true);
            c.press(false);
            // The press and its release reach the devices in one pump before any tick, so no tick
            // ever finds the input held; only a latch can show it.
            platform::PumpInputEvents(*rig.devices);
            for (int t = 0; t < ticks; ++t) input.Update();
            input.TakeSnapshot();
            EXPECT_TRUE(c.seen());
            // The next step reads it up, so the tap counts for exactly one step.
            rig.Step();
            EXPECT_FALSE(c.seen());
        }
        // A held press that a step saw is released on time, even after a tick no step took.
        c.press(true);
        rig.Step();
        EXPECT_TRUE(c.seen());
        input.Update();
        c.press(false);
        rig.Step();
        EXPECT_FALSE(c.seen()) << "released";
    }
}

// Timelines of presses (D), releases (U), taps (T: a press and its release before the window
// thread's next pump), ticks (t) and steps (S: the step takes its reading). Every press reads as
// down for at least one step after a step that read it up, whether or not ticks ran between the
// steps; a held input reads down from its press to its release.
TEST(InputService, EveryPressIsOneNewDownStep) {
    // Repeats s n times to build long timelines.
    const auto times = [](int n, const std::string& s) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // In "DtSStSStSUtSS" the five steps before U read down and the two after read up, giving 1
    // press and 5 down steps; in "TtS" plus 20 "TtSS" presses equal down steps at 21, so no two
    // down steps touch: a tap right after a step that read the last one shows a step later.
    struct Case {
        const char* what;
        std::string timeline;
        int presses;    // steps reading down after a step reading up
        int downSteps;  // steps reading down
    } cases[] = {
        {"40 taps two steps apart, a tick before the steps with a tap", times(40, "TtSS"), 40, 40},
        {"40 taps two steps apart, two ticks before each", times(40, "TttSttS"), 40, 40},
        {"40 taps, each step after a tick", times(40, "TtStS"), 40, 40},
        {"taps each right after a step read the one before", "TtS" + times(20, "TtSS"), 21, 21},
        {"a tap and a tick no step took after a step that read a tap", "TtSTttSSS", 2, 2},
        {"two taps between two steps", times(10, "TtTtSSSS"), 20, 20},
        {"held over steps with and without ticks", "DtSStSStSUtSS", 1, 5},
        {"held, released and pressed again between two steps", "DtSSUDtSSUtS", 2, 3},
        {"held, released at a tick no step took, then tapped", "DtSUtTtSSS", 2, 2},
    };
    // Each case gets a fresh rig; its inputs run the timeline one after another on that rig.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PadRig rig("cj");
        for (const LatchedInput& in : LatchedInputs(rig)) {
            SCOPED_TRACE(in.what);
            int presses = 0, downSteps = 0;
            bool last = false;
            for (const char at : c.timeline) {
                switch (at) {
                    case 'T': in.press(true); in.press(false); platform::PumpInputEvents(*rig.devices); break;
                    case 'D': in.press(true); platform::PumpInputEvents(*rig.devices); break;
                    case 'U': in.press(false); platform::PumpInputEvents(*rig.devices); break;
                    case 't': rig.input->Update(); break;
                    case 'S': {
                        rig.input->TakeSnapshot();
                        const bool down = in.seen();
                        // A rising edge counts one press; downSteps counts every step reading
                        // down.
                        presses += down && !last;
                        downSteps += down;
                        last = down;
                        break;
                    }
                    // Any other character is an error in the timeline table.
                    default: FAIL() << at;
                }
            }
            EXPECT_EQ(presses, c.presses);
            EXPECT_EQ(downSteps, c.downSteps);
        }
    }
}

// With no pads the count is 0 and index 0 has no state, yet keys and the mouse still come through
// Step.
TEST(InputService, WithoutPadsKeysAndMouseWork) {
    PadRig rig("");
    EXPECT_EQ(rig.input->GetJoystickCount(), 0);
    EXPECT_EQ(rig.input->GetJoystickState(0), nullptr);
    rig.devices->OnKey(SDL_SCANCODE_SPACE, true);
    rig.devices->OnMouseButton(SDL_BUTTON_LEFT, true);
    rig.Step();
    EXPECT_TRUE(rig.input->IsKeyDown(0x39));
    EXPECT_EQ(rig.input->GetMouseState(nullptr)->rgbButtons[0], 0x80);
}

TEST(InputService, WithoutDevicesNothingIsRead) {
    // Created without a device layer, Init fails; Update and TakeSnapshot return and every query
    // reads empty or null, while SharedFromThis still gives the owning pointer.
    auto input = Input::Create(nullptr);
    EXPECT_FALSE(input->Init(nullptr, nullptr));
    input->Update();
    input->TakeSnapshot();
    EXPECT_EQ(input->GetJoystickCount(), 0);
    EXPECT_EQ(input->GetMouseState(nullptr), nullptr);
    EXPECT_FALSE(input->IsKeyDown(0x2C));
    EXPECT_EQ(input->SharedFromThis(), input);

    // Released, the service reads nothing more.
    PadRig rig("c");
    // After Release the service lists no pads or mouse, and a later Update must still return.
    rig.input->Release();
    EXPECT_EQ(rig.input->GetJoystickCount(), 0);
    EXPECT_EQ(rig.input->GetJoystickState(0), nullptr);
    EXPECT_EQ(rig.input->GetMouseState(nullptr), nullptr);
    rig.input->Update();
}

TEST(InputService, CursorClipsGoToTheDevices) {
    PadRig rig("");
    std::vector<std::string> applied;
    // Records each applied clip as left,bottom or as free.
    rig.devices->SetCursorClipper([&](std::optional<platform::ClipRect> r) {
        applied.push_back(r ? std::to_string(r->left) + "," + std::to_string(r->bottom) : "free");
    });
    // Fields run left, top, right, bottom, which is why the record shows 16,464.
    const CLIPRECT rect{16, 16, 624, 464};
    rig.input->ClipCursor(&rect);
    // The same rectangle again applies nothing; only changes reach the devices.
    rig.input->ClipCursor(&rect);
    rig.input->ClipCursor(nullptr);
    EXPECT_EQ(applied, (std::vector<std::string>{"16,464", "free"}));
    rig.input->ClipCursor(&rect);
    rig.input->Release();  // the service lets the cursor go
    EXPECT_EQ(applied.back(), "free");
    // The clipper refers to applied, which is destroyed before rig, so it is removed before the
    // test ends.
    rig.devices->SetCursorClipper(nullptr);
}

}  // namespace
}  // namespace ZQ4
