// Virtual pads on SDL's virtual joystick driver.
#include "platform/input/virtual_pad.h"

#include <SDL.h>

#include <algorithm>

namespace platform {

namespace {

constexpr int kControllerAxes = SDL_CONTROLLER_AXIS_MAX;
// SDL numbers the controller buttons from A at 0 through d-pad right at 14, which gives fifteen
// buttons.
constexpr int kControllerButtons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;

bool IsTrigger(int axis) {
    return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
}

// SDL maps a virtual controller's trigger from the axis's whole range onto 0..32767.
Sint16 TriggerRaw(int value) {
    // Trace: 0 gives 0*65535/32767 - 32768 = -32768, the bottom of the axis; 32767 gives 65535 -
    // 32768 = 32767; 16384 gives 32768 - 32768 = 0. The largest product, 32767*65535 = 2147385345,
    // is computed in long.
    const long v = std::clamp(value, 0, 32767);
    return static_cast<Sint16>(v * 65535 / 32767 - 32768);
}

}  // namespace

std::unique_ptr<VirtualPad> VirtualPad::Attach(PadKind kind, int axes, int buttons, int hats, std::string* error) {
    // A controller has fixed counts, so the counts passed in are ignored.
    if (kind == PadKind::Controller) {
        axes = kControllerAxes;
        buttons = kControllerButtons;
        hats = 0;
    }
    // The limits are checked before anything touches SDL, so a refusal leaves SDL as it was.
    if (axes < 0 || buttons < 0 || hats < 0 || axes > 16 || buttons > 128 || hats > 4) {
        if (error) *error = "a virtual pad has at most 16 axes, 128 buttons and 4 hats";
        return nullptr;
    }
    // The hint is set before the subsystem starts, so joystick events keep coming while the window
    // is in the background.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Each pad takes its own reference on the subsystem. The destructor and every failure path
    // below give it back with SDL_QuitSubSystem.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        if (error) *error = std::string("SDL pads: ") + SDL_GetError();
        return nullptr;
    }
    const SDL_JoystickType type =
        kind == PadKind::Controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    // SDL returns the new device's index, or a negative value on failure.
    const int index = SDL_JoystickAttachVirtual(type, axes, buttons, hats);
    SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (joystick == nullptr) {
        if (error) *error = std::string("virtual pad: ") + SDL_GetError();
        // A device that was attached but could not be opened is detached again, so it does not
        // stay in SDL's device list.
        if (index >= 0) SDL_JoystickDetachVirtual(index);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        return nullptr;
    }
    // The constructor is private, so the pad is made with new rather than make_unique.
    std::unique_ptr<VirtualPad> pad(new VirtualPad);
    pad->kind_ = kind;
    pad->axes_ = axes;
    pad->buttons_ = buttons;
    pad->hats_ = hats;
    pad->joystick_ = joystick;
    // Released triggers sit at the bottom of their axes.
    if (kind == PadKind::Controller) {
        // A raw 0 would put a trigger halfway down; TriggerRaw(0) is -32768.
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, TriggerRaw(0));
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, TriggerRaw(0));
    }
    return pad;
}

VirtualPad::~VirtualPad() {
    auto* joystick = static_cast<SDL_Joystick*>(joystick_);
    // Detaching needs a device index, which shifts as devices come and go. So the instance ID is
    // read while the handle is still open, and the list is searched for it after closing.
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    SDL_JoystickClose(joystick);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool VirtualPad::SetAxis(int axis, int value) {
    if (axis < 0 || axis >= axes_) return false;
    // A controller trigger is mapped through TriggerRaw. Every other axis is clamped to Sint16, so
    // 40000 is sent as 32767.
    const Sint16 raw = kind_ == PadKind::Controller && IsTrigger(axis)
                           ? TriggerRaw(value)
                           : static_cast<Sint16>(std::clamp(value, -32768, 32767));
    return SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(joystick_), axis, raw) == 0;
}

bool VirtualPad::SetButton(int button, bool down) {
    if (button < 0 || button >= buttons_) return false;
    if (SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(joystick_), button, down ? 1 : 0) != 0) return false;
    // Queued now: SDL would otherwise see only the last of several changes before its next pump,
    // and a press released within one step would never happen.
    SDL_JoystickUpdate();
    return true;
}

bool VirtualPad::SetHat(int hat, int sdlHat) {
    // sdlHat is narrowed to Uint8, the width of SDL's hat bits.
    if (hat < 0 || hat >= hats_) return false;
    if (SDL_JoystickSetVirtualHat(static_cast<SDL_Joystick*>(joystick_), hat, static_cast<Uint8>(sdlHat)) != 0)
        return false;
    SDL_JoystickUpdate();  // queued now, as a button is
    return true;
}

}  // namespace platform
