// ZQ4::DInput8, the input service's device layer: the system keyboard, the system mouse and every
// pad open at start-up, read from the platform's input devices into the service's records on the
// engine's 15 ms tick. Game controllers are read as XInput pads are (16 buttons), other joysticks
// as DirectInput joysticks (up to 32 buttons); each pad is read as itself.
//
// Threads: Init, the Create and Enum steps and Release on the primary thread (the window thread,
// which opens the pads); the Update steps and the queries on the engine's update thread. The game
// thread never reads the layer: the service publishes copies of State().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "platform/input/input_devices.h"

namespace ZQ4 {

// What one tick read of every device: keys, buttons and hats as they are at the read.
struct InputSnapshot {
    std::array<std::uint8_t, 256> keys{};  // high bit: key down
    std::vector<JOYSTICKSTATE> pads;
    MOUSESTATE mouse;
    POINT cursor;
    INPUTWINDOWSTATE window;
};

// What one tick saw pressed since the tick before, down or up again by the read.
struct InputPresses {
    struct Pad {
        std::uint32_t buttons = 0;  // bit i: the record's button i
        std::uint8_t hat = 0;       // directions as platform::HatBits
        std::uint8_t down = 1;      // a pressed button's byte in the record (1 controller, 0x80 joystick)
    };
    std::array<std::uint8_t, 256> keys{};  // high bit: key pressed
    std::uint8_t mouse = 0;                // bit i: rgbButtons[i]
    std::vector<Pad> pads;
};

// A game controller's state in the record: sticks scaled to -1000..1000 (up negative), triggers to
// 0..1000, the d-pad as the hat, buttons 0..9 = A, B, X, Y, Start, Back, thumbs, shoulders.
JOYSTICKSTATE ControllerRecord(const platform::ControllerState& pad);
// A joystick's state in the record: axes as they are, the hat from the point of view, the first
// buttonCount buttons (at most 32).
JOYSTICKSTATE JoystickRecord(const platform::JoystickState& pad, int buttonCount);
// A point-of-view angle (hundredths of a degree clockwise from up; low word 0xFFFF centred) as hat
// directions.
void PovToHat(std::uint32_t pov, std::int32_t* hatX, std::int32_t* hatY);

// The device input codes read on a controller record (any record, null included).
float AxisOfCode(const JOYSTICKSTATE* state, int code);
bool ButtonOfCode(const JOYSTICKSTATE* state, int code);

class DInput8 {
public:
    // source: the platform's devices the layer reads once Init took them (null: Init fails).
    explicit DInput8(std::shared_ptr<platform::InputDevices> source);
    ~DInput8();
    DInput8(const DInput8&) = delete;
    DInput8& operator=(const DInput8&) = delete;

    // Takes the platform's devices and remembers the window; true at once when taken already.
    bool Init(void* window, void* instance);
    void Release();
    bool CreateKeyboard();
    // Opens the pads once, in the platform's order; pads attached later are never seen.
    bool EnumJoysticks();
    bool CreateMouse();

    void UpdateKeyboard();
    void UpdateJoysticks();
    void UpdateMouse();
    void ClearMouse();
    // The cursor and the window's focus and size.
    void UpdateWindow();

    bool IsKeyDown(int key) const;
    int GetJoystickCount() const { return static_cast<int>(names_.size()); }
    int GetButtonCount(int index) const;
    std::string& GetDeviceName(std::string& out, int index) const;
    const JOYSTICKSTATE* GetJoystickState(int index) const;
    const MOUSESTATE* GetMouseState(POINT* point) const;

    const InputSnapshot& State() const { return state_; }
    // The presses the last Update steps saw.
    const InputPresses& Presses() const { return presses_; }

private:
    std::shared_ptr<platform::InputDevices> source_;
    std::shared_ptr<platform::InputDevices> devices_;  // empty until Init
    void* window_ = nullptr;
    bool keyboard_ = false;
    bool mouse_ = false;
    bool padsEnumerated_ = false;
    // One entry per pad, in the platform's order.
    std::vector<std::string> names_;  // CP932
    std::vector<int> buttonCounts_;
    std::vector<bool> controllers_;   // read as a game controller; else as a joystick
    InputSnapshot state_;
    InputPresses presses_;
};

}  // namespace ZQ4
