// Text entry over the window's events: a text-entry object (the engine's IME) hooks one window by
// its native handle. The window thread hands every event to the hook first, as a TextEntryEvent;
// an event the hook swallows does not reach the window's handler (the input devices have already
// seen its keys). The hook also asks the window thread to turn text input on or off.
//
// Threads: the hook runs on the window thread; setting, removing and requesting may come from any
// thread (one mutex, held only to look a window up).
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class TextKey { Other, Backspace, Delete, Return, KeypadEnter, Left, Right, Escape };

struct TextEntryEvent {
    enum class Kind {
        Key,      // a key went down (repeats too)
        Text,     // committed text, UTF-8
        Editing,  // the composition, UTF-8; start and length (characters) mark its selected part
    };
    Kind kind = Kind::Key;
    TextKey key = TextKey::Other;
    std::string text;
    int start = 0;
    int length = 0;
};

// True: the event is swallowed.
using TextEntryHook = std::function<bool(const TextEntryEvent&)>;
// Window thread: text input on (with the area, client coordinates, that the candidate list keeps
// clear of) or off.
using TextInputControl = std::function<void(bool on, int x, int y, int width, int height)>;

// Replaces the window's hook (an empty one removes it).
void SetTextEntryHook(void* window, TextEntryHook hook);
// Window thread: the hook's answer; false when the window has none.
bool CallTextEntryHook(void* window, const TextEntryEvent& event);

// The window says how text input is switched on its thread (empty: the window is gone).
void SetTextInputControl(void* window, TextInputControl control);
// Any thread: passes the request to the window's control; nothing when it has none.
void RequestTextInput(void* window, bool on, int x, int y, int width, int height);

}  // namespace platform
