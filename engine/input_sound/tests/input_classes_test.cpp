// The script input classes in a game VM with the engine object.
#include <SDL.h>
#include <gtest/gtest.h>

#include "app/core/registration_hooks.h"
#include "app/core/script_host.h"
#include "app/core/system.h"
#include "app/core/tests/system_fixture.h"
#include "engine/input_sound/input_classes.h"
#include "engine/input_sound/tests/input_fixture.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

using Notes = std::vector<std::string>;

// The engine object with the input classes registered, reading a service the test sets.
class InputClassesTest : public qvtest::SystemFixture {
protected:
    void SetUp() override {
        InstallInputClasses();
        SystemFixture::SetUp();
        system_->SetInput(fake_);
        SetSystem(system_);
    }
    void TearDown() override {
        SystemFixture::TearDown();
        SetSystem(nullptr);
        SetClassRegistration(ClassStep::Input, {});
    }

    void Run(const std::string& source) { RunScript(source); }
    std::string RunError(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        EXPECT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        EXPECT_FALSE(script.Run(error)) << source;
        return error;
    }
    // Runs source once per entry of keys (the keys held in that update) and returns the notes.
    Notes Steps(const std::vector<std::set<int>>& keys, const std::string& source) {
        for (const auto& held : keys) {
            fake_->keys = held;
            Run(source);
        }
        return TakeNotes();
    }
    Sqrat::Object Global(const char* name) { return Sqrat::RootTable(v_).GetSlot(name); }

    std::shared_ptr<qvtest::FakeInput> fake_ = std::make_shared<qvtest::FakeInput>();
};

constexpr int kRight = 205, kLeft = 203, kZ = 44, kX = 45;

TEST_F(InputClassesTest, TheFiveClassesAreInVarnok) {
    Run("foreach (n in [\"DeviceMapping\", \"InputState\", \"InputGlobal\", \"InputSingle\", \"InputMulti\"])\n"
        "  note(n + \"=\" + typeof varnok.rawget(n));");
    EXPECT_EQ(TakeNotes(), (Notes{"DeviceMapping=class", "InputState=class", "InputGlobal=class",
                                  "InputSingle=class", "InputMulti=class"}));
}

TEST_F(InputClassesTest, DeviceMappingAndItsAliasesOfB11) {
    Run("local m = varnok.DeviceMapping();\n"
        "note(m.device + \" \" + m.up + \" \" + m.analog_x + \" \" + m.b0 + \" \" + m.b11);\n"
        "m.axis_digital = 7; note(m.b11 + \" \" + m.axis_analog + \" \" + m.rotate);\n"
        "m.b11 = 9; note(m.axis_digital + \"\");\n"
        "m.rotate = 3; note(m.b11 + \"\");\n"
        "m.up = \"x\"; note(m.up + \"\");\n"  // a wrong type reads as 0
        "local c = clone m; c.b0 = 1; note(m.b0 + \" \" + c.b0 + \" \" + c.b11);");
    EXPECT_EQ(TakeNotes(), (Notes{"-2 -1 -1 -1 -1", "7 7 7", "9", "3", "0", "-1 1 3"}));
}

TEST_F(InputClassesTest, InputStateCountsWhileAnyPairIsPressed) {
    fake_->pads.resize(1);
    Run("::st <- varnok.InputState();\n"
        "st.SetAssign(3, -1, 44);\n"
        "st.SetAssign(3, 0, 1);\n"
        "st.SetAssign(4, 5, 0);\n"  // a controller that does not exist: never pressed
        "st.SetAssign(200, -1, 44);\n"  // outside 0..127: ignored
        "st.SetAssign(-1, -1, 44);");
    const std::string update = "st.Update(); note(st.Get(3) + \" \" + st.Get(4) + \" \" + st.Get(200) + \" \" + st.Get(-1));";
    EXPECT_EQ(Steps({{kZ}, {kZ}, {kZ}}, update), (Notes{"1 0 0 0", "2 0 0 0", "3 0 0 0"}));
    fake_->pads[0].buttons[1] = 1;
    EXPECT_EQ(Steps({{}, {}}, update), (Notes{"4 0 0 0", "5 0 0 0"}));  // the pad's button keeps it counting
    fake_->pads[0].buttons[1] = 0;
    EXPECT_EQ(Steps({{}}, update), (Notes{"0 0 0 0"}));
    EXPECT_EQ(Steps({{kZ}, {kZ}}, update), (Notes{"1 0 0 0", "2 0 0 0"}));
    // Without entries nothing changes: the last counts stay.
    Run("st.ClearAssign();");
    EXPECT_EQ(Steps({{}, {kZ}}, update), (Notes{"2 0 0 0", "2 0 0 0"}));
    Run("st.SetAssign(3, -1, 45);");
    EXPECT_EQ(Steps({{kZ}, {kX}}, update), (Notes{"0 0 0 0", "1 0 0 0"}));
}

TEST_F(InputClassesTest, InputSingleReadsTheKeyboardUntilMappedElsewhere) {
    fake_->pads.resize(1);
    Run("::s <- varnok.InputSingle();");
    const std::string update = "s.Update(); note(s.x + \" \" + s.xr + \" \" + s.b0 + \" \" + s.ax + \" \" + s.power);";
    EXPECT_EQ(Steps({{kRight, kZ}, {kRight}, {}}, update), (Notes{"1 0 1 1 1", "2 0 0 1 1", "0 2 0 0 0"}));

    // A default controller mapping; something that is not a mapping is ignored.
    fake_->pads[0].x = -1000;
    fake_->pads[0].buttons[0] = 1;
    Run("s.SetDeviceAssignDefault(0); s.SetDeviceAssign(varnok.InputState()); s.SetDeviceAssign({ device = -1 });"
        "s.SetDeviceAssign(null); s.SetDeviceAssign(5);");
    EXPECT_EQ(Steps({{kRight}}, update), (Notes{"-1 0 1 -1 1"}));

    // A mapping of the script's own.
    Run("local m = varnok.DeviceMapping(); m.device = -1; m.left = 45; m.right = 44; m.b0 = 205;\n"
        "s.SetDeviceAssign(m); m.b0 = 0;");  // the device keeps its own copy
    EXPECT_EQ(Steps({{kZ, kRight}, {kZ, kX}}, update), (Notes{"1 0 2 1 1", "-1 0 0 -1 1"}));

    // WaitButtonUp, and the state is writable.
    Run("s.SetDeviceAssignDefault(-1); s.Update(); s.WaitButtonUp(); s.x = 8; note(s.b0 + \" \" + s.x);");
    EXPECT_EQ(TakeNotes(), (Notes{"-2147483648 8"}));
    Run("s.Clear(); note(s.x + \" \" + s.b0);");
    EXPECT_EQ(TakeNotes(), (Notes{"0 0"}));
    Run("s.SetDeviceAssignDefault(-2); s.x = 4; s.Update(); note(s.x + \"\");");
    EXPECT_EQ(TakeNotes(), (Notes{"4"}));
}

TEST_F(InputClassesTest, InputMultiMergesItsDevicesAndRefusesCycles) {
    fake_->pads.resize(1);
    Run("::kb <- varnok.InputSingle();\n"
        "::pad <- varnok.InputSingle(); pad.SetDeviceAssignDefault(0);\n"
        "::m <- varnok.InputMulti(); m.Append(kb); m.Append(pad);\n"
        "m.Append(5); m.Append(varnok.InputState()); m.Append(null);");  // ignored
    for (int i = 0; i < 5; ++i) {
        fake_->keys = {kRight};
        if (i >= 3) fake_->pads[0].x = -1000;
        Run("m.Update();");
    }
    Run("note(m.x + \" \" + m.GetLastDevice() + \" \" + pad.x + \" \" + m.direction + \" \" + m.power);");
    EXPECT_EQ(TakeNotes(), (Notes{"5 -1 -2 0 0"}));

    // Cycles are refused, directly or through another cluster; the updates still end.
    Run("::outer <- varnok.InputMulti(); outer.Append(m);\n"
        "m.Append(m); m.Append(outer);\n"
        "::third <- varnok.InputMulti(); third.Append(outer); m.Append(third);\n"
        "outer.Append(m);\n"  // the same cluster twice is no cycle
        "outer.Update(); m.Update(); note(outer.x + \" \" + outer.GetLastDevice());");
    EXPECT_EQ(TakeNotes(), (Notes{"7 -1"}));

    // Clear reaches the appended devices; Release drops them and keeps the state.
    Run("outer.Clear(); note(outer.x + \" \" + m.x + \" \" + kb.x);\n"
        "m.Update(); m.Release(); m.Update(); note(m.x + \" \" + kb.x);\n"
        "kb.Update(); m.Update(); note(m.x + \" \" + kb.x);");
    EXPECT_EQ(TakeNotes(), (Notes{"0 0 0", "0 1", "0 2"}));

    // WaitButtonUp reaches every member.
    fake_->keys = {kZ};
    Run("local w = varnok.InputMulti(); w.Append(kb); kb.Update(); w.WaitButtonUp(); note(kb.b0 + \"\");");
    EXPECT_EQ(TakeNotes(), (Notes{"-2147483648"}));
}

TEST_F(InputClassesTest, InstanceTests) {
    Run("::single <- varnok.InputSingle(); ::multi <- varnok.InputMulti(); ::state <- varnok.InputState();");
    EXPECT_TRUE(IsInputSingleInstance(Global("single")));
    EXPECT_FALSE(IsInputSingleInstance(Global("multi")));
    EXPECT_TRUE(IsInputMultiInstance(Global("multi")));
    EXPECT_FALSE(IsInputMultiInstance(Global("state")));
    EXPECT_FALSE(IsInputMultiInstance(Sqrat::Object()));
    EXPECT_FALSE(IsInputSingleInstance(Global("no_such_slot")));
    std::shared_ptr<ZQ4::IInputDevice> device = GetInputDevice(Global("single"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetLastDevice(), -1);
    EXPECT_NE(GetInputDevice(Global("multi")), nullptr);
    EXPECT_EQ(GetInputDevice(Global("state")), nullptr);
    // The device outlives the script's reference.
    Run("::single <- null;");
    device->Update();
    EXPECT_EQ(device->GetState()->x, 0);
}

TEST_F(InputClassesTest, WrongArgumentCounts) {
    EXPECT_NE(RunError("varnok.InputState().Get();").find("wrong number of parameters"), std::string::npos);
    EXPECT_NE(RunError("varnok.InputMulti().Append();").find("wrong number of parameters"), std::string::npos);
    EXPECT_NE(RunError("varnok.InputSingle().Update(1);").find("wrong number of parameters"), std::string::npos);
    EXPECT_NE(RunError("varnok.InputGlobal().EnableMouse();").find("wrong number of parameters"), std::string::npos);
}

class InputGlobalTest : public InputClassesTest {
protected:
    void SetUp() override {
        InputClassesTest::SetUp();
        fake_->pads.resize(2);
        fake_->window = {true, 640, 480};
    }
    static constexpr const char* kFields =
        "note(g.x + \" \" + g.y + \" \" + g.b0 + \" \" + g.b1 + \" \" + g.ax + \" \" + g.ay + \" \" + g.mz + \" \" + "
        "g.mx + \" \" + g.my + \" \" + g.lastDevice + \" \" + g.s1 + \" \" + g.s0);";
};

TEST_F(InputGlobalTest, ControllersThenTheKeyboard) {
    fake_->pads[1].y = 800;
    fake_->pads[1].buttons[1] = 1;
    Run("::g <- varnok.InputGlobal(); g.s1 = 4; g.s0 = 5; note(g.lastDevice + \" \" + g.s1);");
    EXPECT_EQ(TakeNotes(), (Notes{"-2 4"}));
    EXPECT_EQ(Steps({{kLeft}, {kLeft}}, std::string("g.Update();") + kFields),
              (Notes{"-1 1 0 1 -1 0.8 0 0 0 -1 0 0", "-2 2 0 2 -1 0.8 0 0 0 -1 0 0"}));

    // The dead zone: a small stick reads 0; a strong one drops its weak axis.
    fake_->pads[1] = {};
    fake_->pads[0].x = 250;
    EXPECT_EQ(Steps({{}}, "g.Update(); note(g.ax + \" \" + g.ay);"), (Notes{"0 0"}));
    fake_->pads[0].x = 1000;
    fake_->pads[0].y = 150;
    EXPECT_EQ(Steps({{}}, "g.Update(); note(g.ax + \" \" + g.ay + \" \" + g.power);"), (Notes{"1 0 0"}));

    // A mapping for controller 0 goes to every controller; the keyboard keeps working.
    fake_->pads[0] = {};
    fake_->pads[1].buttons[5] = 1;
    Run("local m = varnok.DeviceMapping(); m.device = 0; m.b2 = 5;\n"
        "g.SetDeviceAssign(m); g.SetDeviceAssign(varnok.InputState()); g.SetDeviceAssign(7);");
    EXPECT_EQ(Steps({{kZ}}, "g.Update(); note(g.b0 + \" \" + g.b2 + \" \" + g.lastDevice);"), (Notes{"1 1 -1"}));
    Run("local m = varnok.DeviceMapping(); m.device = 1; m.b2 = 6;\n"
        "g.SetDeviceAssign(m); m.device = 2; m.b2 = 7; g.SetDeviceAssign(m);");  // 2 is no controller
    EXPECT_EQ(Steps({{}}, "g.Update(); note(g.b2 + \"\");"), (Notes{"0"}));
    Run("local m = varnok.DeviceMapping(); m.device = -1; m.b2 = 45; g.SetDeviceAssign(m);");
    EXPECT_EQ(Steps({{kX}}, "g.Update(); note(g.b2 + \" \" + g.lastDevice);"), (Notes{"1 -1"}));
}

TEST_F(InputGlobalTest, TheMouseInsideTheWindow) {
    int window = 0;
    system_->SetWindow(&window);
    fake_->cursor = {100, 200};
    fake_->mouse.lX = 10;
    fake_->mouse.lY = -20;
    fake_->mouse.lZ = 240;
    fake_->mouse.rgbButtons[0] = 0x80;
    Run("::g <- varnok.InputGlobal(); g.EnableMouse(true); g.rotateRatio = 2.0;");
    EXPECT_EQ(Steps({{kZ}, {kZ}}, std::string("g.Update();") + kFields),
              (Notes{"0 0 2 0 0 0 100 200 240 -1 0 0", "0 0 3 0 0 0 100 200 240 -1 0 0"}));
    EXPECT_EQ(fake_->clips, (Notes{"16 16 624 464", "16 16 624 464"}));
    // A mouse button held alone reads 1 at every update.
    EXPECT_EQ(Steps({{}, {}}, "g.Update(); note(g.b0 + \" \" + g.b0r);"), (Notes{"1 0", "1 0"}));
    // The rotate stick follows the mouse's movement (not shown to scripts: read natively).
    Sqrat::Object g = Global("g");
    InputGlobal* native = g.Cast<InputGlobal*>();
    ASSERT_NE(native, nullptr);
    EXPECT_FLOAT_EQ(native->rx, 10 * 0.1f * 2.0f);
    EXPECT_FLOAT_EQ(native->ry, -20 * 0.1f * 2.0f);

    // Off the client area, or out of front: nothing is read and the cursor goes free.
    fake_->clips.clear();
    fake_->cursor = {640, 10};
    EXPECT_EQ(Steps({{kZ}}, std::string("g.Update();") + kFields), (Notes{"0 0 0 0 0 0 0 0 0 -1 0 0"}));
    fake_->cursor = {-1, 10};
    Run("g.Update();");
    fake_->cursor = {5, 5};
    fake_->window.inFront = false;
    Run("g.Update();");
    EXPECT_EQ(fake_->clips, (Notes{"free", "free", "free"}));
    fake_->window.inFront = true;
    Run("g.Update(); g.EnableMouse(false); g.Update();" + std::string(kFields));
    EXPECT_EQ(fake_->clips.back(), "free");
    EXPECT_EQ(TakeNotes(), (Notes{"0 0 2 0 0 0 0 0 0 -1 0 0"}));
}

TEST_F(InputGlobalTest, TheMouseWithoutAWindow) {
    fake_->cursor = {10, 10};
    Run("::g <- varnok.InputGlobal(); g.EnableMouse(true);");
    // No device either: no area the cursor could be in, so it is never clipped; devices are read.
    EXPECT_EQ(Steps({{kRight}}, std::string("g.Update();") + kFields), (Notes{"1 0 0 0 1 0 10 10 0 -1 0 0"}));
    EXPECT_EQ(fake_->clips, (Notes{"free"}));
}

// Both kinds of pad, as SDL virtual joysticks, through the service's tick into "InputSingle".
TEST_F(InputClassesTest, BothPadKindsReadThroughTheTick) {
    qvtest::PadRig rig("cj");
    system_->SetInput(rig.input);
    Run("::c <- varnok.InputSingle(); c.SetDeviceAssignDefault(0);\n"
        "::j <- varnok.InputSingle(); j.SetDeviceAssignDefault(1);\n"
        "::hat <- varnok.DeviceMapping(); hat.device = 1; hat.up = 524; hat.down = 526; hat.left = 527;\n"
        "hat.right = 525; hat.b0 = 39; hat.b1 = 31; hat.analog_x = 262;\n"
        "::h <- varnok.InputSingle(); h.SetDeviceAssign(hat);\n"
        "function step() {\n"
        "  c.Update(); j.Update(); h.Update();\n"
        "  note(c.x + \" \" + c.y + \" \" + c.b1 + \" \" + c.ax + \" \" + c.ay + \"|\" + j.x + \" \" + j.b2 + \"|\" +\n"
        "       h.x + \" \" + h.y + \" \" + h.b0 + \" \" + h.b1 + \" \" + h.ax);\n"
        "}");
    SetGlobal("step");
    rig.Pad(0).SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    rig.Pad(0).SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    rig.Pad(0).SetButton(SDL_CONTROLLER_BUTTON_B, true);
    rig.Pad(1).SetAxis(0, -32768);
    rig.Pad(1).SetButton(2, true);
    rig.Pad(1).SetButton(39, true);  // past the 32 buttons read
    rig.Pad(1).SetButton(31, true);
    rig.Pad(1).SetHat(0, SDL_HAT_LEFTDOWN);
    for (int i = 0; i < 2; ++i) {
        platform::PumpInputEvents(*rig.devices);
        rig.input->Update();
        system_->Update();
    }
    EXPECT_EQ(TakeNotes(), (Notes{"1 -1 1 0.999 -0.999|-1 1|-1 1 0 1 -1", "2 -2 2 0.999 -0.999|-2 2|-2 2 0 2 -1"}));
    system_->SetInput(fake_);  // the tick lets the rig go before it closes
}

}  // namespace
}  // namespace Varnok
