// The keyboard, pads and mouse as the window thread keeps them; the pads through SDL's game
// controller and joystick support.
#include "platform/input/input_devices.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

namespace platform {

// One opened device. An entry stays in pads_ after removal with vanished set, so a pad's index
// never shifts while other pads come and go.
struct InputDevices::Pad {
    PadInfo info;
    // SDL's joystick instance id, which PadOf matches to route SDL events to this entry.
    int instanceId = -1;
    SDL_GameController* controller = nullptr;  // a game controller; else joystick only
    SDL_Joystick* joystick = nullptr;
    bool vanished = false;
    ControllerState controllerState;
    JoystickState joystickState;
    // Buttons pressed since the last read (controller bits; joystick button i as bit i).
    std::uint16_t controllerPressed = 0;
    std::uint32_t joystickPressed = 0;
    std::uint8_t hatPressed = 0;  // HatBits of the first hat
};

namespace {

// SDL's controller buttons (a, b, x, y, back, guide, start, sticks, shoulders, d-pad) as bits.
constexpr std::uint16_t kControllerButtonBits[SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1] = {
    kPadA, kPadB, kPadX, kPadY, kPadBack, 0 /* guide */, kPadStart, kPadLeftThumb, kPadRightThumb,
    kPadLeftShoulder, kPadRightShoulder, kPadDpadUp, kPadDpadDown, kPadDpadLeft, kPadDpadRight,
};

// Narrows to int16 with saturation, so 32768 becomes 32767 instead of wrapping to -32768.
std::int16_t Clamp16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

void SetControllerAxis(ControllerState& s, int axis, int value) {
    switch (axis) {
        case SDL_CONTROLLER_AXIS_LEFTX: s.thumbLX = Clamp16(value); break;
        case SDL_CONTROLLER_AXIS_LEFTY: s.thumbLY = ControllerStickY(value); break;
        case SDL_CONTROLLER_AXIS_RIGHTX: s.thumbRX = Clamp16(value); break;
        case SDL_CONTROLLER_AXIS_RIGHTY: s.thumbRY = ControllerStickY(value); break;
        case SDL_CONTROLLER_AXIS_TRIGGERLEFT: s.leftTrigger = ControllerTrigger(value); break;
        case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: s.rightTrigger = ControllerTrigger(value); break;
        default: break;
    }
}

// Guide maps to bit 0, so it changes nothing; buttons out of range are ignored.
void SetControllerButton(ControllerState& s, int button, bool down) {
    if (button < 0 || button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT) return;
    const std::uint16_t bit = kControllerButtonBits[button];
    s.buttons = static_cast<std::uint16_t>(down ? (s.buttons | bit) : (s.buttons & ~bit));
}

void SetJoystickAxis(JoystickState& s, int axis, int value) {
    if (axis >= 0 && axis < static_cast<int>(s.axes.size())) s.axes[static_cast<std::size_t>(axis)] = JoystickAxis(value);
}

// Down stores 0x80 and up stores 0, the same byte values the mouse buttons use.
void SetJoystickButton(JoystickState& s, int button, bool down) {
    if (button >= 0 && button < static_cast<int>(s.buttons.size())) s.buttons[static_cast<std::size_t>(button)] = down ? 0x80 : 0;
}

// A mouse button in SDL's numbering -> its place in the mouse state (left, right, middle, X1, X2).
int MouseButtonIndex(int sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return 0;
        case SDL_BUTTON_RIGHT: return 1;
        case SDL_BUTTON_MIDDLE: return 2;
        case SDL_BUTTON_X1: return 3;
        case SDL_BUTTON_X2: return 4;
        default: return -1;
    }
}

}  // namespace

// Negates SDL's value so the sign of Y flips; -32768 negated is 32768, which saturates to 32767.
std::int16_t ControllerStickY(int sdlValue) { return Clamp16(-sdlValue); }

// Maps 0 to 32767 onto 0 to 255, rounding to nearest (16383 is half the range): 32767 gives 255,
// 16384 gives 128, and negative input gives 0.
std::uint8_t ControllerTrigger(int sdlValue) {
    const int v = std::clamp(sdlValue, 0, 32767);
    return static_cast<std::uint8_t>((v * 255 + 16383) / 32767);
}

// Shifts the value to 0 to 65535 and scales it to -1000 to 1000 with rounding: -32768 gives -1000,
// 0 gives 0, and 32767 gives 1000.
std::int32_t JoystickAxis(int sdlValue) {
    const std::int64_t v = std::clamp(sdlValue, -32768, 32767) + 32768;
    return static_cast<std::int32_t>((v * 2000 + 32767) / 65535 - 1000);
}

// Directions become hundredths of degrees clockwise from up (right is 9000, down is 18000);
// centred and any other value give kPovCentred.
std::uint32_t HatToPov(int sdlHat) {
    switch (sdlHat) {
        case SDL_HAT_UP: return 0;
        case SDL_HAT_RIGHTUP: return 4500;
        case SDL_HAT_RIGHT: return 9000;
        case SDL_HAT_RIGHTDOWN: return 13500;
        case SDL_HAT_DOWN: return 18000;
        case SDL_HAT_LEFTDOWN: return 22500;
        case SDL_HAT_LEFT: return 27000;
        case SDL_HAT_LEFTUP: return 31500;
        default: return kPovCentred;
    }
}

// The inverse for the eight directions; any other pov gives no bits.
std::uint8_t PovToHatBits(std::uint32_t pov) {
    switch (pov) {
        case 0: return kHatUp;
        case 4500: return kHatRight | kHatUp;
        case 9000: return kHatRight;
        case 13500: return kHatRight | kHatDown;
        case 18000: return kHatDown;
        case 22500: return kHatLeft | kHatDown;
        case 27000: return kHatLeft;
        case 31500: return kHatLeft | kHatUp;
        default: return 0;
    }
}

InputDevices::InputDevices() = default;

InputDevices::~InputDevices() { ClosePads(); }

// Runs once. padsOpened_ is set under the lock before any work, so later calls only report whether
// the subsystem came up, and a failed init is not retried. Pads are built without the lock and
// published together at the end.
bool InputDevices::OpenPads() {
    {
        std::lock_guard lock(mutex_);
        if (padsOpened_) return padSubsystem_;
        padsOpened_ = true;
    }
    // The devices decide themselves whether the window is in front (a headless window never has
    // the focus SDL would otherwise wait for).
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    std::vector<std::unique_ptr<Pad>> pads;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        auto pad = std::make_unique<Pad>();
        if (SDL_IsGameController(i)) {
            pad->controller = SDL_GameControllerOpen(i);
            // A pad that cannot be opened ends the list; the pads before it stay.
            if (pad->controller == nullptr) break;
            pad->joystick = SDL_GameControllerGetJoystick(pad->controller);
            pad->info.kind = PadKind::Controller;
            // Controllers report a fixed 16 buttons, matching the 16-bit button mask.
            pad->info.buttons = 16;
            const char* name = SDL_GameControllerName(pad->controller);
            pad->info.name = name != nullptr ? name : "";
            // The current axes and buttons are read now, so a control already held at start shows
            // in the first read.
            for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
                SetControllerAxis(pad->controllerState, a,
                                  SDL_GameControllerGetAxis(pad->controller, static_cast<SDL_GameControllerAxis>(a)));
            for (int b = 0; b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT; ++b)
                SetControllerButton(pad->controllerState, b,
                                    SDL_GameControllerGetButton(pad->controller,
                                                                static_cast<SDL_GameControllerButton>(b)) != 0);
        } else {
            pad->joystick = SDL_JoystickOpen(i);
            if (pad->joystick == nullptr) break;
            pad->info.kind = PadKind::Joystick;
            pad->info.buttons = std::max(0, SDL_JoystickNumButtons(pad->joystick));
            const char* name = SDL_JoystickName(pad->joystick);
            pad->info.name = name != nullptr ? name : "";
            // Only the first six axes, the first hat and the first 32 buttons are read; 32 buttons
            // fit the 32-bit pressed mask.
            const int axes = std::min(SDL_JoystickNumAxes(pad->joystick), 6);
            for (int a = 0; a < axes; ++a) SetJoystickAxis(pad->joystickState, a, SDL_JoystickGetAxis(pad->joystick, a));
            if (SDL_JoystickNumHats(pad->joystick) > 0) pad->joystickState.pov = HatToPov(SDL_JoystickGetHat(pad->joystick, 0));
            const int buttons = std::min(pad->info.buttons, 32);
            for (int b = 0; b < buttons; ++b)
                SetJoystickButton(pad->joystickState, b, SDL_JoystickGetButton(pad->joystick, b) != 0);
        }
        // Both branches leave joystick set (for a controller, its underlying joystick), so every
        // kept pad gets an instance id for PadOf.
        pad->instanceId = SDL_JoystickInstanceID(pad->joystick);
        pads.push_back(std::move(pad));
    }
    std::lock_guard lock(mutex_);
    padSubsystem_ = true;
    pads_ = std::move(pads);
    return true;
}

// Closes each device but keeps the entries as vanished, so PadCount is unchanged and indices stay
// valid. padsOpened_ stays set, so a later OpenPads returns false without reopening. The subsystem
// is quit only if OpenPads brought it up.
void InputDevices::ClosePads() {
    std::lock_guard lock(mutex_);
    for (auto& pad : pads_) {
        if (pad->controller != nullptr) {
            SDL_GameControllerClose(pad->controller);
        } else if (pad->joystick != nullptr) {
            SDL_JoystickClose(pad->joystick);
        }
        pad->controller = nullptr;
        pad->joystick = nullptr;
        pad->vanished = true;
    }
    if (padSubsystem_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    padSubsystem_ = false;
}

int InputDevices::PadCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(pads_.size());
}

PadInfo InputDevices::GetPadInfo(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(pads_.size())) return {};
    return pads_[static_cast<std::size_t>(index)]->info;
}

// Returns the index of the live pad with this id, or -1 when there is none; vanished entries are
// skipped.
int InputDevices::PadOf(int instanceId) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < pads_.size(); ++i) {
        if (pads_[i]->instanceId == instanceId && !pads_[i]->vanished) return static_cast<int>(i);
    }
    return -1;
}

void InputDevices::OnKey(int scancode, bool down) { keys_.OnKey(scancode, down); }

void InputDevices::OnDik(int dik, bool down) { keys_.SetDik(dik, down); }

// Losing focus drops every held key and mouse button and clears the mouse press latch; gaining
// focus changes only the flag.
void InputDevices::OnFocus(bool gained) {
    focused_ = gained;
    if (gained) return;
    // Keys and buttons held now would never see their release.
    keys_.ReleaseAll();
    std::lock_guard lock(mutex_);
    mouse_.buttons.fill(0);
    mousePressed_ = 0;
}

void InputDevices::OnClientSize(int width, int height) {
    std::lock_guard lock(mutex_);
    clientW_ = width;
    clientH_ = height;
}

// The cursor position is overwritten, while dx and dy accumulate until TakeMouse clears them.
void InputDevices::OnMouseMove(int x, int y, int dx, int dy) {
    std::lock_guard lock(mutex_);
    cursorX_ = x;
    cursorY_ = y;
    // Movement adds up between reads; a long stall saturates instead of wrapping.
    mouse_.dx = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{mouse_.dx} + dx, INT32_MIN, INT32_MAX));
    mouse_.dy = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{mouse_.dy} + dy, INT32_MIN, INT32_MAX));
}

// Only SDL's five standard buttons are kept. A press also sets a latch bit, so a click released
// before the next TakeMouse is still seen.
void InputDevices::OnMouseButton(int button, bool down) {
    const int index = MouseButtonIndex(button);
    if (index < 0) return;
    std::lock_guard lock(mutex_);
    mouse_.buttons[static_cast<std::size_t>(index)] = down ? 0x80 : 0;
    if (down) mousePressed_ = static_cast<std::uint8_t>(mousePressed_ | (1u << index));
}

// Each notch adds kWheelDelta, so -2 notches subtract 2 * kWheelDelta; the sum saturates at the
// int32 limits.
void InputDevices::OnMouseWheel(int notches) {
    std::lock_guard lock(mutex_);
    mouse_.wheel = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{mouse_.wheel} + std::int64_t{notches} * kWheelDelta, INT32_MIN, INT32_MAX));
}

// The caller holds mutex_. Yields null for a bad index, a removed pad, or a pad of the other kind,
// so controller calls never touch joystick pads.
InputDevices::Pad* InputDevices::LivePad(int pad, PadKind kind) const {
    if (pad < 0 || pad >= static_cast<int>(pads_.size())) return nullptr;
    Pad* p = pads_[static_cast<std::size_t>(pad)].get();
    return p->vanished || p->info.kind != kind ? nullptr : p;
}

void InputDevices::OnControllerAxis(int pad, int axis, int value) {
    std::lock_guard lock(mutex_);
    if (Pad* p = LivePad(pad, PadKind::Controller)) SetControllerAxis(p->controllerState, axis, value);
}

void InputDevices::OnControllerButton(int pad, int button, bool down) {
    std::lock_guard lock(mutex_);
    Pad* p = LivePad(pad, PadKind::Controller);
    if (p == nullptr) return;
    SetControllerButton(p->controllerState, button, down);
    // Only presses set the latch; a release just updates the live state.
    if (down && button >= 0 && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT)
        p->controllerPressed = static_cast<std::uint16_t>(p->controllerPressed | kControllerButtonBits[button]);
}

void InputDevices::OnJoystickAxis(int pad, int axis, int value) {
    std::lock_guard lock(mutex_);
    if (Pad* p = LivePad(pad, PadKind::Joystick)) SetJoystickAxis(p->joystickState, axis, value);
}

// Only the first hat is tracked. Example: going from up (0) to up-right (4500) latches kHatRight,
// since kHatUp was already held.
void InputDevices::OnJoystickHat(int pad, int hat, int sdlHat) {
    std::lock_guard lock(mutex_);
    Pad* p = LivePad(pad, PadKind::Joystick);
    if (p == nullptr || hat != 0) return;
    const std::uint8_t before = PovToHatBits(p->joystickState.pov);
    p->joystickState.pov = HatToPov(sdlHat);
    // Directions the hat turned to are latched as button presses are.
    p->hatPressed = static_cast<std::uint8_t>(p->hatPressed | (PovToHatBits(p->joystickState.pov) & ~before));
}

void InputDevices::OnJoystickButton(int pad, int button, bool down) {
    std::lock_guard lock(mutex_);
    Pad* p = LivePad(pad, PadKind::Joystick);
    if (p == nullptr) return;
    SetJoystickButton(p->joystickState, button, down);
    if (down && button >= 0 && button < static_cast<int>(p->joystickState.buttons.size()))
        p->joystickPressed |= std::uint32_t{1} << button;
}

// Takes an index, not an instance id; the slot stays with vanished set, so the other pads keep
// their indices.
void InputDevices::OnPadRemoved(int pad) {
    std::lock_guard lock(mutex_);
    if (pad < 0 || pad >= static_cast<int>(pads_.size())) return;
    Pad& p = *pads_[static_cast<std::size_t>(pad)];
    if (p.controller != nullptr) {
        SDL_GameControllerClose(p.controller);
    } else if (p.joystick != nullptr) {
        SDL_JoystickClose(p.joystick);
    }
    p.controller = nullptr;
    p.joystick = nullptr;
    p.vanished = true;
}

void InputDevices::SetAlwaysInFront(bool always) { alwaysInFront_ = always; }

// Either flag is enough; SetAlwaysInFront lets a window without focus still count as in front.
bool InputDevices::InFront() const { return alwaysInFront_.load() || focused_.load(); }

void InputDevices::GetClientSize(int* width, int* height) const {
    std::lock_guard lock(mutex_);
    if (width) *width = clientW_;
    if (height) *height = clientH_;
}

void InputDevices::GetCursor(int* x, int* y) const {
    std::lock_guard lock(mutex_);
    if (x) *x = cursorX_;
    if (y) *y = cursorY_;
}

// Returns false when there is no live controller. With pressed given, presses since the last read
// go there; without it they are ORed into buttons, so a tap between reads still shows as held
// once. The latch clears on every successful read.
bool InputDevices::ReadController(int pad, ControllerState* out, std::uint16_t* pressed) {
    std::lock_guard lock(mutex_);
    Pad* p = LivePad(pad, PadKind::Controller);
    if (p == nullptr) return false;
    *out = p->controllerState;
    if (pressed != nullptr) {
        *pressed = p->controllerPressed;
    } else {
        out->buttons = static_cast<std::uint16_t>(out->buttons | p->controllerPressed);
    }
    p->controllerPressed = 0;
    return true;
}

bool InputDevices::ReadJoystick(int pad, JoystickState* out, std::uint32_t* pressed,
                                std::uint8_t* hatPressed) {
    std::lock_guard lock(mutex_);
    Pad* p = LivePad(pad, PadKind::Joystick);
    if (p == nullptr) return false;
    *out = p->joystickState;
    if (pressed != nullptr) {
        *pressed = p->joystickPressed;
    } else {
        // Tapped joystick buttons are written as 0x80 into the copy only, leaving the stored state
        // alone.
        for (std::size_t i = 0; i < out->buttons.size(); ++i)
            if ((p->joystickPressed >> i) & 1u) out->buttons[i] = 0x80;
    }
    if (hatPressed != nullptr) {
        *hatPressed = p->hatPressed;
    } else if (p->hatPressed != 0) {
        // A direction tapped since the last read shows on an axis where the hat is centred now.
        std::uint8_t bits = PovToHatBits(out->pov);
        const std::uint8_t tapped = p->hatPressed;
        // Up wins over down, and right over left, when both were tapped; a tapped up with the hat
        // now centred reports pov 0.
        if ((bits & (kHatUp | kHatDown)) == 0) bits |= (tapped & kHatUp) != 0 ? kHatUp : (tapped & kHatDown);
        if ((bits & (kHatLeft | kHatRight)) == 0)
            bits |= (tapped & kHatRight) != 0 ? kHatRight : (tapped & kHatLeft);
        out->pov = HatToPov(bits);
    }
    p->joystickPressed = 0;
    p->hatPressed = 0;
    return true;
}

void InputDevices::ReadKeys(KeyBuffer* out) const { keys_.Snapshot(out); }

void InputDevices::TakeKeys(KeyBuffer* out, KeyBuffer* pressed) { keys_.Take(out, pressed); }

// Copies the mouse, then zeroes the deltas, the wheel and the latch; the held-button bytes stay,
// so the next read still sees buttons that are down.
void InputDevices::TakeMouse(MouseState* out, std::uint8_t* pressed) {
    std::lock_guard lock(mutex_);
    *out = mouse_;
    if (pressed != nullptr) {
        *pressed = mousePressed_;
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            if ((mousePressed_ >> i) & 1u) out->buttons[i] = 0x80;
    }
    mousePressed_ = 0;
    mouse_.dx = mouse_.dy = mouse_.wheel = 0;
}

// Reads the held buttons without clearing the latch or the deltas, unlike TakeMouse.
std::array<std::uint8_t, 8> InputDevices::MouseButtons() const {
    std::lock_guard lock(mutex_);
    return mouse_.buttons;
}

// A null rect means no clip. The clipper runs only when the request differs from the last one, and
// it runs with mutex_ held.
void InputDevices::RequestCursorClip(const ClipRect* rect) {
    std::optional<ClipRect> want;
    if (rect != nullptr) want = *rect;
    std::lock_guard lock(mutex_);
    if (want == clip_) return;
    clip_ = want;
    if (clipper_) clipper_(want);
}

// Forgetting the last clip makes the next request reach the new clipper, even one equal to the old
// rect.
void InputDevices::SetCursorClipper(std::function<void(std::optional<ClipRect>)> clipper) {
    std::lock_guard lock(mutex_);
    clipper_ = std::move(clipper);
    clip_.reset();  // a new window starts free
}

}  // namespace platform
