// The script input classes of the engine table "varnok": "DeviceMapping" (a mapping, by value),
// "InputState" (a table of script-defined keys), "InputGlobal" (every controller, the keyboard and
// the mouse in one), "InputSingle" (one logical device) and "InputMulti" (a cluster of appended
// devices), then "InputRecorder" (input_recorder_class.h). Each is made by scripts with a
// constructor without arguments and reads the engine's input service.
//
// Threads: the game thread only.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/input_sound/input_device.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

// Script-defined keys 0..127, each bound to (device, code) pairs; one hold counter per key.
// Keys outside 0..127 are ignored (their counter reads 0).
class InputState {
public:
    static constexpr int kKeys = 128;

    // Adds the pair, each cut to 16 bits, to the key's entry (made at the end when new).
    void SetAssign(int key, int device, int code);
    // Drops every entry; the counters keep their values.
    void ClearAssign() { entries_.clear(); }
    // Per entry: the counter grows while any of its pairs is pressed, else it is 0.
    void Update();
    int Get(int key) const;

private:
    struct Entry {
        int key = 0;
        std::vector<std::pair<std::int16_t, std::int16_t>> pairs;  // device, code
    };
    std::vector<Entry> entries_;
    std::int32_t counters_[kKeys] = {};
};

// One logical device on the engine's input service, mapped to the keyboard at first.
class InputSingle : public ZQ4::InputDevice, public std::enable_shared_from_this<InputSingle> {
public:
    InputSingle();
    // The default mapping of a device (-1 keyboard, n controller n, other values none).
    void SetDeviceAssignDefault(int device);
};

// A cluster of the "InputSingle" and "InputMulti" devices a script appended; it keeps them alive.
class InputMulti : public ZQ4::InputDeviceCluster, public std::enable_shared_from_this<InputMulti> {
public:
    InputMulti();
    // Every appended device in order (an "InputMulti" with its own members), then the merge.
    void UpdateAll();
    // Every appended device's own Clear, then this state.
    void ClearAll();
    // Adds device as the last member; refused (false) when it is this cluster or holds it, which
    // would make an update run without end.
    bool Append(std::shared_ptr<InputSingle> device);
    bool Append(std::shared_ptr<InputMulti> device);
    // Drops every appended device; the state stays.
    void Release();
    // Whether target is this cluster or one appended to it, at any depth.
    bool Holds(const InputMulti* target) const;

private:
    struct Member {
        std::shared_ptr<ZQ4::IInputDevice> device;
        InputMulti* multi = nullptr;  // the same object, when it is a cluster
    };
    std::vector<Member> appended_;
};

// Every controller found at start-up and the keyboard as one cluster, plus the mouse: its cursor,
// wheel and three buttons, its movement as the rotate stick, and the cursor kept inside the
// window while it is over it.
class InputGlobal : public ZQ4::InputDeviceCluster {
public:
    InputGlobal();
    void UpdateGlobal();
    // Clear of every owned device, then this state, the mouse values and s0..s9.
    void ClearAll();
    // -1: the keyboard device's mapping; a controller: every controller device's, each with its
    // own index; other devices: nothing.
    void SetDeviceAssign(const ZQ4::INPUTDEVICEASSIGN& assign);
    // Off also frees the cursor.
    void EnableMouse(bool on);

    int lastDevice = -2;
    // Script names "mz", "mx" and "my": "mz" is the cursor's x, "mx" its y, "my" the wheel.
    int cursorX = 0;
    int cursorY = 0;
    int wheel = 0;
    float rotateRatioMouse = 0.1f;
    float rotateRatio = 1.0f;
    float rotatePowerMax = 5.0f;  // kept for scripts; nothing reads it
    bool mouseOn = false;
    int s[10] = {};  // script names "s1" ... "s9", "s0"; set to 0 at every update

    static constexpr int kClipInset = 16;

private:
    std::vector<std::unique_ptr<ZQ4::InputDevice>> devices_;  // controllers in order, keyboard last
};

// System::RegisterClasses's input step.
void RegisterInputClasses(Sqrat::Table& table);
// Installs RegisterInputClasses as the engine's input registration step, and the IME factory.
void InstallInputClasses();

// Whether object is an instance of "InputSingle" / "InputMulti" in its VM.
bool IsInputSingleInstance(const Sqrat::Object& object);
bool IsInputMultiInstance(const Sqrat::Object& object);
// The device behind an "InputSingle", "InputMulti" or "InputGlobal" instance, sharing ownership
// with it; empty for any other value.
std::shared_ptr<ZQ4::IInputDevice> GetInputDevice(const Sqrat::Object& object);

}  // namespace Varnok
