// The platform half of the input device layer: the keyboard, the pads opened at start-up and the
// mouse, kept by the window thread from SDL events and read by the engine's 15 ms tick.
//
// A key, button or hat direction pressed since the tick's last read reads down at its next read
// even when it is up again by then: a tap shorter than a tick is seen once. A reader that keeps
// presses apart from what is down now asks for them separately.
//
// Pads come in two kinds. Game controllers (SDL knows their layout) are given in the ranges of an
// XInput pad; other joysticks in DirectInput's joystick layout. The engine's device layer turns
// both into its controller records.
//
// Threads:
//   window thread  OpenPads, ClosePads, destruction while pads are open, the event handlers (On*,
//                  and FeedInputEvent in sdl_input.h), SetAlwaysInFront, SetCursorClipper
//   one reader     TakeKeys, ReadController, ReadJoystick, TakeMouse: the tick thread
//   any thread     ReadKeys
//   any thread     PadCount, GetPadInfo (fixed once the pads are open), InFront, GetClientSize,
//                  GetCursor, MouseButtons, RequestCursorClip
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/keyboard.h"

namespace platform {

enum class PadKind { Controller, Joystick };

struct PadInfo {
    PadKind kind = PadKind::Joystick;
    std::string name;  // UTF-8, as the system reports it
    int buttons = 0;   // as reported; a joystick's state holds the first 32
};

// Button bits of a game controller, as an XInput pad numbers them.
enum PadButtonBits : std::uint16_t {
    kPadDpadUp = 0x0001,
    kPadDpadDown = 0x0002,
    kPadDpadLeft = 0x0004,
    kPadDpadRight = 0x0008,
    kPadStart = 0x0010,
    kPadBack = 0x0020,
    kPadLeftThumb = 0x0040,
    kPadRightThumb = 0x0080,
    kPadLeftShoulder = 0x0100,
    kPadRightShoulder = 0x0200,
    kPadA = 0x1000,
    kPadB = 0x2000,
    kPadX = 0x4000,
    kPadY = 0x8000,
};

// A game controller in an XInput pad's ranges: sticks -32768..32767 with up positive, triggers
// 0..255.
struct ControllerState {
    std::uint16_t buttons = 0;
    std::uint8_t leftTrigger = 0;
    std::uint8_t rightTrigger = 0;
    std::int16_t thumbLX = 0;
    std::int16_t thumbLY = 0;
    std::int16_t thumbRX = 0;
    std::int16_t thumbRY = 0;
};

inline constexpr std::uint32_t kPovCentred = 0xFFFFFFFFu;

// Hat directions as bits (SDL's hat bits).
enum HatBits : std::uint8_t { kHatUp = 0x01, kHatRight = 0x02, kHatDown = 0x04, kHatLeft = 0x08 };

// A joystick in DirectInput's layout: axes x, y, z, rx, ry, rz in -1000..1000, the first hat as a
// point-of-view angle (hundredths of a degree clockwise from up; kPovCentred when centred), and
// the first 32 buttons (0x80 pressed).
struct JoystickState {
    std::array<std::int32_t, 6> axes{};
    std::uint32_t pov = kPovCentred;
    std::array<std::uint8_t, 32> buttons{};
};

// The mouse as a DirectInput mouse reports it: movement since the last read, the wheel in steps
// of 120 a notch (away from the user positive), buttons left, right, middle, X1, X2 (0x80 down).
struct MouseState {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t wheel = 0;
    std::array<std::uint8_t, 8> buttons{};
};

struct ClipRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // client coordinates, right and bottom excluded
    bool operator==(const ClipRect&) const = default;
};

inline constexpr int kWheelDelta = 120;

class InputDevices {
public:
    InputDevices();
    ~InputDevices();
    InputDevices(const InputDevices&) = delete;
    InputDevices& operator=(const InputDevices&) = delete;

    // Window thread. Opens every pad attached now, in SDL's order; the first call only, so pads
    // attached later are never seen. False when SDL's pad support cannot start (no pads then).
    bool OpenPads();
    // Window thread: closes the pads; each reads as vanished from then on.
    void ClosePads();

    int PadCount() const;
    // The pad's info; an empty info for an index out of range.
    PadInfo GetPadInfo(int index) const;

    // Window thread: events. The SDL event feed (sdl_input.h) calls these; tests may too.
    void OnKey(int scancode, bool down);
    void OnDik(int dik, bool down);
    void OnFocus(bool gained);
    void OnClientSize(int width, int height);
    // Cursor in client coordinates, with the movement since the last event.
    void OnMouseMove(int x, int y, int dx, int dy);
    // SDL's numbering: 1 left, 2 middle, 3 right, 4 X1, 5 X2.
    void OnMouseButton(int button, bool down);
    void OnMouseWheel(int notches);
    // Pad events by pad index: controller values in SDL's ranges, joystick values as SDL gives them.
    void OnControllerAxis(int pad, int axis, int value);
    void OnControllerButton(int pad, int button, bool down);
    void OnJoystickAxis(int pad, int axis, int value);
    void OnJoystickHat(int pad, int hat, int sdlHat);
    void OnJoystickButton(int pad, int button, bool down);
    void OnPadRemoved(int pad);

    // Window thread. A headless window is always in front (nothing can take the focus from it).
    void SetAlwaysInFront(bool always);

    // Whether keys and pads are read: the window has the focus (always without a window).
    bool InFront() const;
    // The client area of the window feeding the devices; 0 x 0 without one.
    void GetClientSize(int* width, int* height) const;
    // The cursor in client coordinates; outside the window once it left.
    void GetCursor(int* x, int* y) const;

    // Reader thread: the pad now, with the buttons (and a joystick's hat directions) pressed since
    // the last read down. False (and *out untouched) when the pad is out of range, of the other
    // kind, or vanished. With pressed (and hatPressed) given, *out is the pad as it is now and the
    // presses since the last read come apart: controller button bits, joystick button i as bit i,
    // hat directions as HatBits.
    bool ReadController(int pad, ControllerState* out, std::uint16_t* pressed = nullptr);
    bool ReadJoystick(int pad, JoystickState* out, std::uint32_t* pressed = nullptr,
                      std::uint8_t* hatPressed = nullptr);
    // Any thread: the keys down now.
    void ReadKeys(KeyBuffer* out) const;
    // Reader thread: the keys down now or pressed since the last take; with pressed given, the
    // keys down now in out and those pressed since the last take in pressed.
    void TakeKeys(KeyBuffer* out, KeyBuffer* pressed = nullptr);
    // Movement and wheel since the last call, and the buttons down now or pressed since then; with
    // pressed given, the buttons down now and those pressed since then (bit i: button i) apart.
    void TakeMouse(MouseState* out, std::uint8_t* pressed = nullptr);
    // The buttons now (as in MouseState), leaving the movement to the reader.
    std::array<std::uint8_t, 8> MouseButtons() const;

    // Any thread: confines the cursor to rect (client coordinates), or frees it (null). A request
    // equal to the last one does nothing; the window applies the others on its thread.
    void RequestCursorClip(const ClipRect* rect);
    // Window thread: the window that applies clip requests (an empty function detaches it).
    void SetCursorClipper(std::function<void(std::optional<ClipRect>)> clipper);

    // The pad with this SDL instance id, or -1 (the event feed maps events to pads with it).
    int PadOf(int instanceId) const;

private:
    struct Pad;
    // Under mutex_: the open pad of that kind at index, or null.
    Pad* LivePad(int pad, PadKind kind) const;

    KeyboardState keys_;
    std::atomic<bool> focused_{true};
    std::atomic<bool> alwaysInFront_{false};

    mutable std::mutex mutex_;  // pads, mouse, cursor, client size, clip
    std::vector<std::unique_ptr<Pad>> pads_;
    bool padsOpened_ = false;
    bool padSubsystem_ = false;
    MouseState mouse_;
    std::uint8_t mousePressed_ = 0;  // bit i: button i pressed since the last TakeMouse
    int cursorX_ = 0, cursorY_ = 0;
    int clientW_ = 0, clientH_ = 0;
    std::optional<ClipRect> clip_;
    std::function<void(std::optional<ClipRect>)> clipper_;
};

// SDL's values brought into the controller's and the joystick's ranges.
std::int16_t ControllerStickY(int sdlValue);  // SDL's y grows downward, an XInput pad's upward
std::uint8_t ControllerTrigger(int sdlValue);  // 0..32767 -> 0..255
std::int32_t JoystickAxis(int sdlValue);       // -32768..32767 -> -1000..1000
std::uint32_t HatToPov(int sdlHat);            // SDL's hat bits -> angle, kPovCentred when centred
std::uint8_t PovToHatBits(std::uint32_t pov);   // the angles HatToPov gives -> SDL's hat bits

}  // namespace platform
