// SDL events into the input devices. Inside platform/ only: the window's event pump feeds every
// event it reads through here; tests without a window pump with PumpInputEvents.
#pragma once

#include <SDL_events.h>

#include "platform/input/input_devices.h"
#include "platform/input/text_entry.h"

namespace platform {

// Window thread: keys (repeats ignored), mouse motion, buttons and wheel, pad axes, buttons and
// hats, and pads that vanish. Other events are left alone.
void FeedInputEvent(InputDevices& devices, const SDL_Event& event);

// Window thread, without a window: reads every pending SDL event into devices.
void PumpInputEvents(InputDevices& devices);

// Key downs, text input and text editing as text-entry events; false for every other event.
bool TranslateTextEntryEvent(const SDL_Event& event, TextEntryEvent& out);
// Window thread: the event to window's text-entry hook; true when the hook swallowed it.
bool DispatchTextEntryEvent(void* window, const SDL_Event& event);

}  // namespace platform
