// Pads made in software (SDL's virtual joysticks): the pads of tests and of the --input-events
// test aid. Attach them before the input devices open their pads.
//
// Threads: the window thread (these are SDL joystick calls).
#pragma once

#include <memory>
#include <string>

#include "platform/input/input_devices.h"

namespace platform {

class VirtualPad {
public:
    // A game controller (SDL's six controller axes and fifteen buttons a, b, x, y, back, guide,
    // start, left stick, right stick, left shoulder, right shoulder, d-pad up, down, left, right)
    // or a joystick with the given counts. Null with the reason in *error.
    static std::unique_ptr<VirtualPad> Attach(PadKind kind, int axes, int buttons, int hats,
                                              std::string* error = nullptr);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // Values as SDL reports them: sticks and joystick axes -32768..32767, controller triggers
    // 0..32767, hats as SDL's hat bits. They reach the devices at SDL's next event pump; button
    // and hat changes are queued one by one, so a press and release before that pump both arrive.
    // False for an index the pad does not have.
    bool SetAxis(int axis, int value);
    bool SetButton(int button, bool down);
    bool SetHat(int hat, int sdlHat);

    PadKind Kind() const { return kind_; }
    int Axes() const { return axes_; }
    int Buttons() const { return buttons_; }
    int Hats() const { return hats_; }

private:
    VirtualPad() = default;

    PadKind kind_ = PadKind::Joystick;
    int axes_ = 0, buttons_ = 0, hats_ = 0;
    void* joystick_ = nullptr;  // SDL_Joystick*
};

}  // namespace platform
