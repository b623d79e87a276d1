// SDL events into the input devices.
#include "platform/input/sdl_input.h"

#include <cstring>

#include <SDL.h>

namespace platform {

void FeedInputEvent(InputDevices& devices, const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.repeat == 0) devices.OnKey(e.key.keysym.scancode, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEMOTION:
            devices.OnMouseMove(e.motion.x, e.motion.y, e.motion.xrel, e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            devices.OnMouseButton(e.button.button, e.type == SDL_MOUSEBUTTONDOWN);
            break;
        case SDL_MOUSEWHEEL:
            devices.OnMouseWheel(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y);
            break;
        case SDL_CONTROLLERAXISMOTION:
            devices.OnControllerAxis(devices.PadOf(e.caxis.which), e.caxis.axis, e.caxis.value);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            devices.OnControllerButton(devices.PadOf(e.cbutton.which), e.cbutton.button,
                                       e.type == SDL_CONTROLLERBUTTONDOWN);
            break;
        // A game controller sends these too; the devices take them only for plain joysticks.
        case SDL_JOYAXISMOTION:
            devices.OnJoystickAxis(devices.PadOf(e.jaxis.which), e.jaxis.axis, e.jaxis.value);
            break;
        case SDL_JOYHATMOTION:
            devices.OnJoystickHat(devices.PadOf(e.jhat.which), e.jhat.hat, e.jhat.value);
            break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            devices.OnJoystickButton(devices.PadOf(e.jbutton.which), e.jbutton.button, e.type == SDL_JOYBUTTONDOWN);
            break;
        case SDL_JOYDEVICEREMOVED:
            devices.OnPadRemoved(devices.PadOf(e.jdevice.which));
            break;
        default:
            break;
    }
}

void PumpInputEvents(InputDevices& devices) {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) FeedInputEvent(devices, e);
}

bool TranslateTextEntryEvent(const SDL_Event& event, TextEntryEvent& out) {
    out = TextEntryEvent{};
    switch (event.type) {
    case SDL_KEYDOWN:
        out.kind = TextEntryEvent::Kind::Key;
        switch (event.key.keysym.scancode) {
        case SDL_SCANCODE_BACKSPACE: out.key = TextKey::Backspace; break;
        case SDL_SCANCODE_DELETE: out.key = TextKey::Delete; break;
        case SDL_SCANCODE_RETURN: out.key = TextKey::Return; break;
        case SDL_SCANCODE_KP_ENTER: out.key = TextKey::KeypadEnter; break;
        case SDL_SCANCODE_LEFT: out.key = TextKey::Left; break;
        case SDL_SCANCODE_RIGHT: out.key = TextKey::Right; break;
        case SDL_SCANCODE_ESCAPE: out.key = TextKey::Escape; break;
        default: break;
        }
        return true;
    case SDL_TEXTINPUT:
        out.kind = TextEntryEvent::Kind::Text;
        out.text.assign(event.text.text, strnlen(event.text.text, sizeof event.text.text));
        return true;
    case SDL_TEXTEDITING:
        out.kind = TextEntryEvent::Kind::Editing;
        out.text.assign(event.edit.text, strnlen(event.edit.text, sizeof event.edit.text));
        out.start = event.edit.start;
        out.length = event.edit.length;
        return true;
    default:
        return false;
    }
}

bool DispatchTextEntryEvent(void* window, const SDL_Event& event) {
    TextEntryEvent e;
    return TranslateTextEntryEvent(event, e) && CallTextEntryHook(window, e);
}

}  // namespace platform
