// The --input-events test aid: a text file of pads to attach and of key, pad and mouse events to
// push at given update steps, played through SDL so the program reads them as it reads real
// devices. One item a line; "#" starts a comment:
//
//   pad controller                 attach a virtual game controller as the next pad
//   pad joystick AXES BUTTONS HATS attach a virtual joystick as the next pad
//   STEP key KEY down|up           KEY: a DirectInput key code (44 is Z) or an SDL key name with
//                                  "_" for its spaces ("Z", "Left_Alt")
//   STEP pad N button B down|up    B: a button number, or for a controller its SDL name ("a", "start")
//   STEP pad N axis A VALUE        A: an axis number or controller axis name ("leftx"); VALUE as
//                                  SDL reports it (-32768..32767, controller triggers 0..32767)
//   STEP pad N hat H DIRECTION     centred, up, right, down, left, rightup, rightdown, leftup, leftdown
//   STEP mouse move X Y            the cursor to (X, Y) in client coordinates
//   STEP mouse wheel NOTCHES       away from the user positive
//   STEP mouse button B down|up    1 left, 2 middle, 3 right, 4 and 5 the side buttons
//
// STEP counts update steps from 1, as --frames does; a step's events are pushed when it begins.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/input/input_devices.h"
#include "platform/input/virtual_pad.h"

namespace platform {

struct InputEvent {
    enum class Kind { Key, PadButton, PadAxis, PadHat, MouseMove, MouseWheel, MouseButton };
    Kind kind = Kind::Key;
    int step = 0;
    int pad = 0;
    int index = 0;  // scancode, button, axis or hat
    int value = 0;  // axis value, SDL hat bits, wheel notches
    int x = 0, y = 0;
    bool down = false;
};

struct InputPadSpec {
    PadKind kind = PadKind::Controller;
    int axes = 0, buttons = 0, hats = 0;
};

struct InputEventScript {
    std::vector<InputPadSpec> pads;
    std::vector<InputEvent> events;  // by step, in file order within a step

    // The events of one step.
    std::span<const InputEvent> At(int step) const;
};

// False with "line N: why" in *error.
bool ParseInputEvents(std::string_view text, InputEventScript* out, std::string* error);
// The file at path (at most 4 MB); false with the reason in *error.
bool LoadInputEvents(const std::string& path, InputEventScript* out, std::string* error);

// Plays a script: its pads, then its events step by step. Window thread, except HasEvents.
class InputEventPlayer {
public:
    explicit InputEventPlayer(InputEventScript script) : script_(std::move(script)) {}

    // Attaches the script's pads in order; before the input devices open their pads.
    bool AttachPads(std::string* error);
    // Any thread.
    bool HasEvents(int step) const { return !script_.At(step).empty(); }
    // Keys and the mouse go into SDL's event queue; pads change through their virtual pads.
    void Push(int step);

private:
    InputEventScript script_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
    std::uint16_t modifiers_ = 0;  // SDL key modifiers of the keys this player holds
    int mouseX_ = 0, mouseY_ = 0;
};

}  // namespace platform
