// The script input classes.
#include "engine/input_sound/input_classes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/registration_hooks.h"
#include "app/core/system.h"
#include "engine/input_sound/input_ime.h"
#include "engine/input_sound/input_recorder_class.h"
#include "framework/d3d9_device.h"
#include "platform/log/log.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Returns an empty pointer when no system exists yet. Each constructor below passes the result
// straight to SetInputShared, so a device made then keeps no service, and its readers and
// InputState::Update return without reading.
std::shared_ptr<ZQ4::IInput> EngineInput() {
    auto system = GetSystem();
    return system ? system->GetInput() : nullptr;
}

// The four engine classes share objects between scripts and native holders; a wrong argument
// type reads as 0, false or null.
template <class T>
using ScriptClass = Sqrat::Class<T, Sqrat::SharedPoolAllocator<T>, Sqrat::Lenient>;

// Script property names of the twelve button fields: name i is bound to b[i], both in the state
// classes and in "DeviceMapping".
constexpr const char* kButtonNames[12] = {"b0", "b1", "b2", "b3", "b4",  "b5",
                                          "b6", "b7", "b8", "b9", "b10", "b11"};
// Names of the release fields: name i is bound to br[i].
constexpr const char* kReleaseNames[12] = {"b0r", "b1r", "b2r", "b3r", "b4r",  "b5r",
                                           "b6r", "b7r", "b8r", "b9r", "b10r", "b11r"};

// "b0" ... "b11" over a field array of T.
template <class T, class Cls, std::size_t... I>
void BindButtons(Cls& cls, const char* const (&names)[12], std::int32_t (T::*field)[12], std::index_sequence<I...>) {
    (cls.Prop(names[I], [field](T& t) { return (t.*field)[I]; },
              [field](T& t, std::int32_t v) { (t.*field)[I] = v; }),
     ...);
}

// The state fields every logical-device class shows.
template <class T, class Cls>
void BindStateFields(Cls& cls) {
    using S = ZQ4::INPUTDEVICESTATE;
    cls.Var("x", &S::x).Var("y", &S::y).Var("xr", &S::xr).Var("yr", &S::yr);
    cls.Var("ax", &S::ax).Var("ay", &S::ay).Var("direction", &S::direction).Var("power", &S::power);
    // The cast turns a pointer to a member of INPUTDEVICESTATE into one of T, which is the form
    // BindButtons takes; it compiles because T derives from the state through InputDeviceBase.
    BindButtons<T>(cls, kButtonNames, static_cast<std::int32_t(T::*)[12]>(&S::b), std::make_index_sequence<12>());
    BindButtons<T>(cls, kReleaseNames, static_cast<std::int32_t(T::*)[12]>(&S::br), std::make_index_sequence<12>());
}

// "Append": this VM's "InputSingle" and "InputMulti" instances join; other values are ignored.
SQInteger AppendFn(HSQUIRRELVM v) {
    // Slot 1 is the instance the script called Append on, and slot 2 is its argument.
    auto* self = Sqrat::GetInstance<InputMulti>(v, 1);
    if (self == nullptr) throw Sqrat::Exception("this function isn't static");
    bool refused = false;
    // InputSingle is tried first, then InputMulti. Any other value leaves refused false, so it is
    // dropped without a log line. Only the InputMulti branch can refuse.
    if (auto single = Sqrat::GetSharedPtr<InputSingle>(v, 2)) {
        refused = !self->Append(std::move(single));
    } else if (auto multi = Sqrat::GetSharedPtr<InputMulti>(v, 2)) {
        refused = !self->Append(std::move(multi));
    }
    if (refused) platform::log::Write("InputMulti.Append: the device holds this InputMulti; not appended");
    // Returning 0 gives the script call no return value.
    return 0;
}

// The keyboard device of "InputGlobal": the default keys, analog and rotate codes 0 and key 255
// (never down) for buttons 6..11.
ZQ4::INPUTDEVICEASSIGN GlobalKeyboardAssign() {
    ZQ4::INPUTDEVICEASSIGN a = ZQ4::INPUTDEVICEASSIGN::KeyboardDefault();
    a.analog_x = a.analog_y = a.rotate_x = a.rotate_y = 0;
    for (int i = 6; i < 12; ++i) a.b[i] = 255;
    return a;
}

// Holds a value at the top of the stack for the length of a query.
template <class F>
auto WithPushed(const Sqrat::Object& object, F f) {
    // The push and the pop wrap f, so the object sits at index -1 while f runs. f must leave the
    // stack as it found it, or the pop removes the wrong slot.
    HSQUIRRELVM v = object.GetVM();
    sq_pushobject(v, object.GetObject());
    auto result = f(v);
    sq_pop(v, 1);
    return result;
}

}  // namespace

// Linear search by key. The first call for a key appends its entry; later calls append more pairs
// in call order, and duplicates are kept. Since C++20 the 16-bit casts wrap, so a code of 70000 is
// stored as 4464.
void InputState::SetAssign(int key, int device, int code) {
    if (key < 0 || key >= kKeys) return;
    auto it = std::find_if(entries_.begin(), entries_.end(), [key](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) {
        entries_.push_back(Entry{key, {}});
        // Taken after push_back, because push_back may reallocate and make the earlier iterator
        // invalid.
        it = entries_.end() - 1;
    }
    it->pairs.emplace_back(static_cast<std::int16_t>(device), static_cast<std::int16_t>(code));
}

// A key's pairs are tested in order, and the first pressed pair stops the search. Device -1 is the
// keyboard; a device from 0 to the controller count minus 1 is that controller; any other device
// never presses.
void InputState::Update() {
    std::shared_ptr<ZQ4::IInput> input = EngineInput();
    if (!input) return;
    const int pads = input->GetJoystickCount();
    // Only keys that have an entry are stepped, so after ClearAssign a counter keeps its last
    // value and stops changing.
    for (const Entry& entry : entries_) {
        bool pressed = false;
        for (const auto& [device, code] : entry.pairs) {
            if (device == -1) {
                // Only the low byte of the code is used: a code of 456 reads key 200.
                pressed = input->IsKeyDown(code & 0xFF);
            } else if (device >= 0 && device < pads) {
                pressed = input->GetButton(input->GetJoystickState(device), code);
            }
            if (pressed) break;
        }
        std::int32_t& counter = counters_[entry.key];
        // Holding for three updates reads 1, 2, 3, and the first update up reads 0. The unsigned
        // add wraps from INT32_MAX to INT32_MIN, with no signed overflow.
        counter = pressed ? static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u) : 0;
    }
}

int InputState::Get(int key) const { return key >= 0 && key < kKeys ? counters_[key] : 0; }

// The service is set first because SetAssign reads its controller count when it chooses the
// reader.
InputSingle::InputSingle() {
    SetInputShared(EngineInput());
    SetAssign(ZQ4::INPUTDEVICEASSIGN::KeyboardDefault());
}

// A controller number the service lacks, such as 3 with two controllers, ends as an empty mapping
// inside SetAssign. Any negative device other than -1, such as -5, keeps a mapping whose codes are
// all -1 and gets a reader that does nothing.
void InputSingle::SetDeviceAssignDefault(int device) {
    if (device == -1) {
        SetAssign(ZQ4::INPUTDEVICEASSIGN::KeyboardDefault());
    } else if (device >= 0) {
        SetAssign(ZQ4::INPUTDEVICEASSIGN::ControllerDefault(device));
    } else {
        ZQ4::INPUTDEVICEASSIGN none;
        none.device = device;
        SetAssign(none);
    }
}

// The cluster starts with no members, and its default update function merges whatever Append adds
// later.
InputMulti::InputMulti() { SetInputShared(EngineInput()); }

// Members are stepped depth first before this cluster's own Update, so the merge reads states from
// this update and not the previous one.
void InputMulti::UpdateAll() {
    for (const Member& m : appended_) {
        if (m.multi != nullptr) {
            m.multi->UpdateAll();
        } else {
            m.device->Update();
        }
    }
    Update();
}

// The same depth-first walk as UpdateAll, with Clear at each leaf and then on this cluster.
void InputMulti::ClearAll() {
    for (const Member& m : appended_) {
        if (m.multi != nullptr) {
            m.multi->ClearAll();
        } else {
            m.device->Clear();
        }
    }
    Clear();
}

// An InputSingle cannot contain a cluster, so it is always accepted. members_ gets the raw
// pointer; the shared pointer kept in appended_ keeps that pointer valid until Release.
bool InputMulti::Append(std::shared_ptr<InputSingle> device) {
    AddMember(device.get());
    appended_.push_back(Member{std::move(device), nullptr});
    return true;
}

bool InputMulti::Append(std::shared_ptr<InputMulti> device) {
    // If A has been appended to B, then A.Append(B) is refused: B.Holds(A) finds A among B's
    // members. B.Append(A) again is allowed, because A holds nothing.
    if (device->Holds(this)) return false;
    // The raw pointer is taken before the shared pointer is moved into the Member.
    InputMulti* multi = device.get();
    AddMember(multi);
    appended_.push_back(Member{std::move(device), multi});
    return true;
}

// Both lists are cleared together, so members_ never keeps a pointer to a device that appended_
// has stopped holding.
void InputMulti::Release() {
    ClearMembers();
    appended_.clear();
}

// The recursion ends because Append never creates a cycle.
bool InputMulti::Holds(const InputMulti* target) const {
    if (this == target) return true;
    return std::any_of(appended_.begin(), appended_.end(),
                       [target](const Member& m) { return m.multi != nullptr && m.multi->Holds(target); });
}

// Controllers are counted once, here; one connected later is never added. Member order matters to
// Merge, where an earlier member wins ties, so controllers win over the keyboard. With no service
// only the keyboard device is made.
InputGlobal::InputGlobal() {
    std::shared_ptr<ZQ4::IInput> input = EngineInput();
    SetInputShared(input);
    const int pads = input ? input->GetJoystickCount() : 0;
    for (int i = 0; i < pads; ++i) {
        auto device = std::make_unique<ZQ4::InputDevice>();
        device->SetInputShared(input);
        // The service is set before SetAssign, which checks the controller number against the
        // service's count.
        device->SetAssign(ZQ4::INPUTDEVICEASSIGN::ControllerDefault(i));
        AddMember(device.get());
        devices_.push_back(std::move(device));
    }
    auto keyboard = std::make_unique<ZQ4::InputDevice>();
    keyboard->SetInputShared(input);
    keyboard->SetAssign(GlobalKeyboardAssign());
    AddMember(keyboard.get());
    devices_.push_back(std::move(keyboard));
    // Zeroes the new devices, the merged state, the mouse fields and s before the first update.
    ClearAll();
}

// Only the owned devices are cleared: InputGlobal has no appended list.
void InputGlobal::ClearAll() {
    for (auto& device : devices_) device->Clear();
    Clear();
    cursorX = cursorY = wheel = 0;
    std::fill(std::begin(s), std::end(s), 0);
}

void InputGlobal::SetDeviceAssign(const ZQ4::INPUTDEVICEASSIGN& assign) {
    // The keyboard is the last device, so with two controllers the size is 3 and pads is 2. An
    // assign for device 1 then maps controller 0 with device 0 and controller 1 with device 1; an
    // assign for device 2 is ignored.
    const int pads = static_cast<int>(devices_.size()) - 1;
    if (assign.device == -1) {
        devices_.back()->SetAssign(assign);
    } else if (assign.device >= 0 && assign.device < pads) {
        for (int i = 0; i < pads; ++i) {
            ZQ4::INPUTDEVICEASSIGN copy = assign;
            copy.device = i;
            devices_[static_cast<std::size_t>(i)]->SetAssign(copy);
        }
    }
}

// With no service the flag still changes, and no cursor call is made.
void InputGlobal::EnableMouse(bool on) {
    mouseOn = on;
    if (!on && Service()) Service()->ClipCursor(nullptr);
}

void InputGlobal::UpdateGlobal() {
    ZQ4::IInput* input = Service().get();
    ZQ4::MOUSESTATE mouse;
    // When the service gives no record, the default-constructed mouse state is used for the wheel,
    // the movement and the buttons.
    if (mouseOn) {
        ZQ4::POINT p;
        const ZQ4::MOUSESTATE* record = input ? input->GetMouseState(&p) : nullptr;
        if (record != nullptr) mouse = *record;
        cursorX = p.x;
        cursorY = p.y;
        wheel = mouse.lZ;
        int w = 0, h = 0;
        auto system = GetSystem();
        // With no window the size comes from the D3D back buffer. With no device either, w and h
        // stay 0, so the bounds test below fails and the cursor is freed.
        if (system && system->GetWindow() != nullptr) {
            const ZQ4::INPUTWINDOWSTATE window = input ? input->GetWindowState() : ZQ4::INPUTWINDOWSTATE{};
            w = window.width;
            h = window.height;
            // Out of front or off the client area nothing is read.
            if (!window.inFront || p.x < 0 || p.x >= w || p.y < 0 || p.y >= h) {
                if (input) input->ClipCursor(nullptr);
                // Returning skips every device update, so while the cursor is outside, all
                // counters read 0 and no release values appear.
                ClearAll();
                return;
            }
        } else if (auto device = ZQ4::GetDevice()) {
            const gfx::D3DPRESENT_PARAMETERS params = device->GetPresentParameters();
            w = static_cast<int>(params.BackBufferWidth);
            h = static_cast<int>(params.BackBufferHeight);
        }
        if (input) {
            if (p.x >= 0 && p.x < w && p.y >= 0 && p.y < h) {
                // The clip is inset 16 pixels from each edge: at 800x600 the cursor is kept within
                // 16..784 by 16..584.
                const ZQ4::CLIPRECT clip{kClipInset, kClipInset, w - kClipInset, h - kClipInset};
                input->ClipCursor(&clip);
            } else {
                input->ClipCursor(nullptr);
            }
        }
    } else {
        cursorX = cursorY = wheel = 0;
    }

    // Devices first, then the merge in Update, then the winning member's device number read back
    // from the cluster.
    for (auto& device : devices_) device->Update();
    Update();
    lastDevice = GetLastDevice();

    // The stick's dead zone.
    const float m = std::min(1.0f, std::sqrt(ax * ax + ay * ay));
    // Below a magnitude of 0.3 the stick reads 0. Above it, each axis under 0.2 is zeroed: (0.25,
    // 0.1) has magnitude 0.27 and becomes (0, 0); (0.9, 0.15) has magnitude 0.91 and becomes (0.9,
    // 0).
    if (m > 0.3f) {
        if (std::fabs(ax) < 0.2f) ax = 0.0f;
        if (std::fabs(ay) < 0.2f) ay = 0.0f;
    } else {
        ax = ay = 0.0f;
    }
    // The rotate stick: the mouse's movement while it moves, else the second stick's dead zone.
    if (mouseOn && (mouse.lX != 0 || mouse.lY != 0)) {
        // Mouse movement replaces the merged rotate stick and is not clamped: lX 20 at a ratio of
        // 0.1 gives 2.
        rx = static_cast<float>(mouse.lX) * rotateRatioMouse;
        ry = static_cast<float>(mouse.lY) * rotateRatioMouse;
    } else {
        if (std::fabs(rx) < 0.2f) rx = 0.0f;
        if (std::fabs(ry) < 0.2f) ry = 0.0f;
    }
    // rotateRatio scales both sources, the mouse movement and the stick.
    rx *= rotateRatio;
    ry *= rotateRatio;
    // Mouse buttons 0..2 on buttons 0..2; the merge rebuilt them, so a held mouse button reads 1.
    if (mouseOn) {
        for (int k = 0; k < 3; ++k) {
            if ((mouse.rgbButtons[k] & 0x80) != 0 || b[k] != 0) {
                b[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[k]) + 1u);
            } else {
                b[k] = 0;
            }
            // While the mouse is on, buttons 0..2 never carry a release value, even one coming
            // from a controller.
            br[k] = 0;
        }
    }
    // Values scripts write to s0..s9 last only until the next update.
    std::fill(std::begin(s), std::end(s), 0);
}

void RegisterInputClasses(Sqrat::Table& table) {
    HSQUIRRELVM v = table.GetVM();

    using Assign = ZQ4::INPUTDEVICEASSIGN;
    // A plain pool allocator: mappings are separate values, not objects shared with native
    // holders.
    Sqrat::Class<Assign, Sqrat::PoolAllocator<Assign>, Sqrat::Lenient> mapping(v, "DeviceMapping");
    mapping.Var("device", &Assign::device)
        .Var("up", &Assign::up)
        .Var("down", &Assign::down)
        .Var("left", &Assign::left)
        .Var("right", &Assign::right)
        .Var("analog_x", &Assign::analog_x)
        .Var("analog_y", &Assign::analog_y)
        .Var("rotate_x", &Assign::rotate_x)
        .Var("rotate_y", &Assign::rotate_y);
    BindButtons<Assign>(mapping, kButtonNames, &Assign::b, std::make_index_sequence<12>());
    // Three more names of b11.
    for (const char* alias : {"axis_digital", "axis_analog", "rotate"})
        mapping.Prop(alias, [](Assign& a) { return a.b[11]; }, [](Assign& a, std::int32_t value) { a.b[11] = value; });
    table.Bind("DeviceMapping", mapping);

    ScriptClass<InputState> state(v, "InputState");
    state.Func("SetAssign", [](InputState& s, int key, int device, int code) { s.SetAssign(key, device, code); })
        .Func("ClearAssign", [](InputState& s) { s.ClearAssign(); })
        .Func("Update", [](InputState& s) { s.Update(); })
        .Func("Get", [](InputState& s, int key) { return s.Get(key); });
    table.Bind("InputState", state);

    ScriptClass<InputGlobal> global(v, "InputGlobal");
    BindStateFields<InputGlobal>(global);
    global.Var("lastDevice", &InputGlobal::lastDevice)
        .Var("mz", &InputGlobal::cursorX)
        .Var("mx", &InputGlobal::cursorY)
        .Var("my", &InputGlobal::wheel)
        .Var("rotateRatioMouse", &InputGlobal::rotateRatioMouse)
        .Var("rotateRatio", &InputGlobal::rotateRatio)
        .Var("rotatePowerMax", &InputGlobal::rotatePowerMax);
    // s1 ... s9 are fields 0 ... 8, s0 is field 9.
    constexpr const char* kScratchNames[10] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s0"};
    // A template lambda, so each getter and setter captures its index as a constant.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (global.Prop(kScratchNames[I], [](InputGlobal& g) { return g.s[I]; },
                     [](InputGlobal& g, int value) { g.s[I] = value; }),
         ...);
    }(std::make_index_sequence<10>());
    global.Func("Update", [](InputGlobal& g) { g.UpdateGlobal(); })
        .Func("Clear", [](InputGlobal& g) { g.ClearAll(); })
        .Func("SetDeviceAssign",
              [](InputGlobal& g, const Assign* assign) {
                  // A wrong argument type arrives as null under the lenient policy, and the call
                  // then does nothing.
                  if (assign != nullptr) g.SetDeviceAssign(*assign);
              })
        .Func("EnableMouse", [](InputGlobal& g, bool on) { g.EnableMouse(on); });
    table.Bind("InputGlobal", global);

    ScriptClass<InputSingle> single(v, "InputSingle");
    BindStateFields<InputSingle>(single);
    single.Func("Update", [](InputSingle& d) { d.Update(); })
        .Func("Clear", [](InputSingle& d) { d.Clear(); })
        .Func("WaitButtonUp", [](InputSingle& d) { d.WaitButtonUp(); })
        .Func("SetDeviceAssign",
              [](InputSingle& d, const Assign* assign) {
                  if (assign != nullptr) d.SetAssign(*assign);
              })
        .Func("SetDeviceAssignDefault", [](InputSingle& d, int device) { d.SetDeviceAssignDefault(device); });
    table.Bind("InputSingle", single);

    ScriptClass<InputMulti> multi(v, "InputMulti");
    BindStateFields<InputMulti>(multi);
    // The script's "Update" and "Clear" run the recursive versions, so appended devices are
    // stepped and cleared too.
    multi.Func("Update", [](InputMulti& m) { m.UpdateAll(); })
        .Func("Clear", [](InputMulti& m) { m.ClearAll(); })
        .Func("WaitButtonUp", [](InputMulti& m) { m.WaitButtonUp(); })
        .SquirrelFunc("Append", AppendFn, 2)
        .Func("Release", [](InputMulti& m) { m.Release(); })
        .Func("GetLastDevice", [](InputMulti& m) { return m.GetLastDevice(); });
    table.Bind("InputMulti", multi);

    RegisterInputRecorderClass(table);
}

void InstallInputClasses() {
    SetClassRegistration(ClassStep::Input, RegisterInputClasses);
    ZQ4::InstallIMEFactory();
}

bool IsInputSingleInstance(const Sqrat::Object& object) {
    if (object.GetVM() == nullptr) return false;
    // A missing VM returns false before anything is pushed.
    return WithPushed(object, [](HSQUIRRELVM v) { return Sqrat::GetInstance<InputSingle>(v, -1) != nullptr; });
}

bool IsInputMultiInstance(const Sqrat::Object& object) {
    if (object.GetVM() == nullptr) return false;
    return WithPushed(object, [](HSQUIRRELVM v) { return Sqrat::GetInstance<InputMulti>(v, -1) != nullptr; });
}

// The tries run in order InputSingle, InputMulti, InputGlobal. The result shares ownership through
// the shared pool, so it can outlive the script value.
std::shared_ptr<ZQ4::IInputDevice> GetInputDevice(const Sqrat::Object& object) {
    if (object.GetVM() == nullptr) return nullptr;
    return WithPushed(object, [](HSQUIRRELVM v) -> std::shared_ptr<ZQ4::IInputDevice> {
        if (auto single = Sqrat::GetSharedPtr<InputSingle>(v, -1)) return single;
        if (auto multi = Sqrat::GetSharedPtr<InputMulti>(v, -1)) return multi;
        return Sqrat::GetSharedPtr<InputGlobal>(v, -1);
    });
}

}  // namespace Varnok
