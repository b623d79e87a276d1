/*
 * Tests the scripted-input text format and InputEventPlayer, which turns a script step into SDL
 * events. A script declares its pads on "pad" lines, then lists lines that begin with a step
 * number and a key, pad or mouse event; At(step) returns that step's events. The player tests pump
 * SDL's queue through FeedInputEvent, so scripted events follow the same path into InputDevices as
 * events read by a window.
 */
#include "platform/input/input_events.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/input/sdl_input.h"

namespace platform {
namespace {

TEST(InputEvents, AFileOfPadsAndSteps) {
    InputEventScript script;
    std::string error;
    // Comments after '#', blank lines and CRLF endings are all accepted; a key may be given by
    // number (44 becomes SDL_SCANCODE_Z) or by name (Left), and a step 3 line may follow step 5
    // lines.
    ASSERT_TRUE(ParseInputEvents("# pads first\n"
                                 "pad controller\n"
                                 "pad joystick 6 40 1   # six axes\n"
                                 "\n"
                                 "5 key 44 down\n"
                                 "3 key Left down\r\n"
                                 "5 pad 0 button start down\n"
                                 "5 pad 1 button 39 up\n"
                                 "6 pad 0 axis lefty -32768\n"
                                 "6 pad 1 hat 0 rightdown\n"
                                 "7 mouse move 100 -20\n"
                                 "7 mouse wheel -2\n"
                                 "7 mouse button 3 down\n",
                                 &script, &error))
        << error;
    // Only the nine step lines count as events; pad lines go to pads alone.
    ASSERT_EQ(script.pads.size(), 2u);
    EXPECT_EQ(script.pads[0].kind, PadKind::Controller);
    EXPECT_EQ(script.pads[1].kind, PadKind::Joystick);
    EXPECT_EQ(script.pads[1].buttons, 40);
    EXPECT_EQ(script.events.size(), 9u);
    // A step that no line names has no events.
    EXPECT_TRUE(script.At(4).empty());
    ASSERT_EQ(script.At(3).size(), 1u);
    EXPECT_EQ(script.At(3)[0].index, SDL_SCANCODE_LEFT);
    // The three step 5 events keep their file order even though a step 3 line sits between them.
    const auto five = script.At(5);
    ASSERT_EQ(five.size(), 3u);  // in file order
    EXPECT_EQ(five[0].kind, InputEvent::Kind::Key);
    EXPECT_EQ(five[0].index, SDL_SCANCODE_Z);
    EXPECT_TRUE(five[0].down);
    EXPECT_EQ(five[1].index, SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(five[2].pad, 1);
    EXPECT_FALSE(five[2].down);
    const auto six = script.At(6);
    ASSERT_EQ(six.size(), 2u);
    EXPECT_EQ(six[0].index, SDL_CONTROLLER_AXIS_LEFTY);
    EXPECT_EQ(six[0].value, -32768);
    // Hat directions are stored as SDL's hat constants and axis values as given.
    EXPECT_EQ(six[1].value, SDL_HAT_RIGHTDOWN);
    const auto seven = script.At(7);
    ASSERT_EQ(seven.size(), 3u);
    // A mouse move keeps its y, the wheel keeps its notch count in value, and a button keeps its
    // number in index.
    EXPECT_EQ(seven[0].y, -20);
    EXPECT_EQ(seven[1].value, -2);
    EXPECT_EQ(seven[2].index, 3);
}

TEST(InputEvents, BadLinesAreReportedWithTheirNumber) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"0 key 44 down", "line 1: a line starts with \"pad\" or a step from 1"},
        {"x key 44 down", "line 1: a line starts with \"pad\" or a step from 1"},
        {"1 key 44", "line 1: expected STEP key KEY down|up"},
        {"1 key 256 down", "line 1: unknown key 256"},
        {"1 key NoSuchKey down", "line 1: unknown key NoSuchKey"},
        {"1 key 44 pressed", "line 1: expected down or up"},
        {"\n1 pad 0 button 0 down", "line 2: pad 0 is not attached on an earlier line"},
        {"1 pad 0 button 0 down\npad controller", "line 1: pad 0 is not attached on an earlier line"},
        {"pad controller\n1 pad 0 button 15 down", "line 2: pad 0 has no button 15"},
        {"pad joystick 2 4 0\n1 pad 0 button start down", "line 2: pad 0 has no button start"},
        {"pad joystick 2 4 0\n1 pad 0 axis 2 0", "line 2: pad 0 has no axis 2"},
        {"pad controller\n1 pad 0 axis leftx 40000", "line 2: an axis value is -32768..32767"},
        {"pad joystick 2 4 0\n1 pad 0 hat 0 up", "line 2: pad 0 has no hat 0"},
        {"pad joystick 2 4 1\n1 pad 0 hat 0 north", "line 2: unknown hat direction north"},
        {"pad joystick 17 4 1", "line 1: a joystick has 0-16 axes, 0-128 buttons and 0-4 hats"},
        {"pad gamepad", "line 1: expected \"pad controller\" or \"pad joystick AXES BUTTONS HATS\""},
        {"1 mouse move 1", "line 1: expected STEP mouse move X Y"},
        {"1 mouse button 6 down", "line 1: expected STEP mouse button 1-5 down|up"},
        {"1 mouse wheel 99999", "line 1: expected STEP mouse wheel NOTCHES (-1000..1000)"},
        {"1 mouse fly", "line 1: expected move, wheel or button"},
        {"1 joystick 1", "line 1: expected key, pad or mouse"},
        {"1", "line 1: expected key, pad or mouse after the step"},
    };
    for (const Case& c : cases) {
        InputEventScript script;
        std::string error;
        EXPECT_FALSE(ParseInputEvents(c.text, &script, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string many;
    for (int i = 0; i < 17; ++i) many += "pad controller\n";
    InputEventScript script;
    std::string error;
    EXPECT_FALSE(ParseInputEvents(many, &script, &error));
    EXPECT_EQ(error, "line 17: at most 16 pads");
}

TEST(InputEvents, FilesAreReadWhole) {
    const auto dir = std::filesystem::temp_directory_path();
    // The process id in the name keeps concurrent test runs off each other's file.
    const std::string path = (dir / ("qv_input_events_" + std::to_string(::getpid()) + ".txt")).string();
    InputEventScript script;
    std::string error;
    // Before the file exists the load fails with "cannot open" and the path.
    EXPECT_FALSE(LoadInputEvents(path, &script, &error));
    EXPECT_EQ(error, "cannot open " + path);
    // The temporary ofstream is flushed and closed at the end of this statement, before the load
    // reads the file.
    std::ofstream(path) << "2 key 44 down\n1 key x up\n";
    ASSERT_TRUE(LoadInputEvents(path, &script, &error)) << error;
    // Steps 2 and 1 out of order, and the key name x, both load.
    EXPECT_EQ(script.events.size(), 2u);
    std::ofstream(path) << "pad robot\n";
    EXPECT_FALSE(LoadInputEvents(path, &script, &error));
    // rfind at position 0 checks that a parse error from a file starts with the path and then the
    // line.
    EXPECT_EQ(error.rfind(path + ", line 1: ", 0), 0u) << error;
    std::remove(path.c_str());
}

// The player's events, pumped from SDL's queue, reach the devices as a window's events would.
TEST(InputEvents, ThePlayerDrivesTheDevicesThroughSdl) {
    // The player posts events into SDL's queue, so the events subsystem must be up; no window is
    // needed.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    InputEventScript script;
    std::string error;
    ASSERT_TRUE(ParseInputEvents("pad controller\n"
                                 "pad joystick 2 8 1\n"
                                 "1 key Left_Alt down\n"
                                 "1 key 44 down\n"
                                 "1 pad 0 button b down\n"
                                 "1 pad 1 hat 0 right\n"
                                 "1 mouse move 30 40\n"
                                 "1 mouse wheel 1\n"
                                 "1 mouse button 1 down\n"
                                 "2 key 44 up\n"
                                 "2 mouse move 35 38\n",
                                 &script, &error))
        << error;
    // AttachPads creates the script's two pads before OpenPads, so the devices open both, in
    // script order.
    InputEventPlayer player(std::move(script));
    ASSERT_TRUE(player.AttachPads(&error)) << error;
    InputDevices devices;
    ASSERT_TRUE(devices.OpenPads());
    ASSERT_EQ(devices.PadCount(), 2);

    std::vector<std::uint16_t> modifiers;
    // Records the modifier mask of every key-down before feeding it, to check what state the
    // player gave SDL.
    auto pump = [&] {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
            if (e.type == SDL_KEYDOWN) modifiers.push_back(e.key.keysym.mod);
            FeedInputEvent(devices, e);
        }
    };
    // Drains the events from attaching the pads before step 1 is pushed.
    pump();
    player.Push(1);
    pump();
    KeyBuffer keys{};
    devices.ReadKeys(&keys);
    EXPECT_EQ(keys[0x2C], 0x80);
    EXPECT_EQ(keys[0x38], 0x80);
    // The first entry is the Alt key's own down; the second is the one for Z.
    EXPECT_EQ(modifiers, (std::vector<std::uint16_t>{KMOD_LALT, KMOD_LALT}));  // Z went down with Alt held
    ControllerState c;
    ASSERT_TRUE(devices.ReadController(0, &c));
    EXPECT_EQ(c.buttons, kPadB);
    JoystickState j;
    ASSERT_TRUE(devices.ReadJoystick(1, &j));
    EXPECT_EQ(j.pov, 9000u);
    MouseState m;
    devices.TakeMouse(&m);
    // A scripted mouse move gives an absolute position: the first, (30, 40), reads as dx 30, and
    // (35, 38) then reads as dx 5, dy -2; one wheel notch is kWheelDelta.
    EXPECT_EQ(m.dx, 30);
    EXPECT_EQ(m.wheel, kWheelDelta);
    EXPECT_EQ(m.buttons[0], 0x80);

    player.Push(2);
    pump();
    devices.ReadKeys(&keys);
    EXPECT_EQ(keys[0x2C], 0);
    devices.TakeMouse(&m);
    EXPECT_EQ(m.dx, 5);
    EXPECT_EQ(m.dy, -2);
    int x = 0, y = 0;
    devices.GetCursor(&x, &y);
    EXPECT_EQ(x, 35);
    EXPECT_EQ(y, 38);
    // The pads are closed before the events subsystem goes down.
    devices.ClosePads();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// A key, pad button, joystick hat or mouse button pressed and released within one step (a tap
// shorter than the tick) reads down at the tick's next read and up at the one after.
TEST(InputEvents, APressAndReleaseInOneStepIsSeenOnce) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    InputEventScript script;
    std::string error;
    // Each step taps one input, down and up on consecutive lines; step 5 taps Z twice, which still
    // reads as a single press.
    ASSERT_TRUE(ParseInputEvents("pad controller\n"
                                 "pad joystick 2 8 1\n"
                                 "1 key 44 down\n1 key 44 up\n"
                                 "2 pad 0 button a down\n2 pad 0 button a up\n"
                                 "3 pad 1 button 5 down\n3 pad 1 button 5 up\n"
                                 "4 mouse button 3 down\n4 mouse button 3 up\n"
                                 "5 key 44 down\n5 key 44 up\n5 key 44 down\n5 key 44 up\n"
                                 "6 pad 1 hat 0 left\n6 pad 1 hat 0 centred\n",
                                 &script, &error))
        << error;
    InputEventPlayer player(std::move(script));
    ASSERT_TRUE(player.AttachPads(&error)) << error;
    InputDevices devices;
    ASSERT_TRUE(devices.OpenPads());
    auto pump = [&] {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) FeedInputEvent(devices, e);
    };
    // One tick's read of the input each step taps.
    auto tick = [&](int step) {
        switch (step) {
            case 2: {
                ControllerState c;
                return devices.ReadController(0, &c) && c.buttons == kPadA;
            }
            case 3: {
                JoystickState j;
                return devices.ReadJoystick(1, &j) && j.buttons[5] == 0x80;
            }
            case 4: {
                MouseState m;
                devices.TakeMouse(&m);
                return m.buttons[1] == 0x80;
            }
            case 6: {
                JoystickState j;
                return devices.ReadJoystick(1, &j) && j.pov == 27000;
            }
            default: {
                KeyBuffer keys{};
                devices.TakeKeys(&keys);
                return keys[0x2C] == 0x80;
            }
        }
    };
    pump();
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        // Pushing a step only queues its events; the pump right after is what feeds them to the
        // devices.
        player.Push(step);
        pump();
        KeyBuffer now{};
        // ReadKeys shows only keys down now and leaves the pressed mark, so the tick that follows
        // still sees the key tap of steps 1 and 5.
        devices.ReadKeys(&now);
        EXPECT_EQ(now[0x2C], 0) << "up again now";
        EXPECT_TRUE(tick(step)) << "seen by the next tick";
        // The first tick read cleared the tap, so the second finds the input up.
        EXPECT_FALSE(tick(step)) << "and by that tick only";
    }
    devices.ClosePads();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
}  // namespace platform
