// The text-entry hooks of the windows.
#include "platform/input/text_entry.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

// Hooks and input controls share one registry, keyed by the window's native handle, and one mutex
// guards both maps.
struct Hooks {
    std::mutex mutex;
    std::map<void*, TextEntryHook> hooks;
    std::map<void*, TextInputControl> controls;
};

// Created on the first call and never deleted.
Hooks& Registry() {
    static Hooks* hooks = new Hooks;  // used until the last window thread ends
    return *hooks;
}

template <class F>
void Put(std::map<void*, F>& map, void* window, F f) {
    // An empty function erases the window's entry, so a later Find returns an empty function for
    // it.
    if (f) {
        map[window] = std::move(f);
    } else {
        map.erase(window);
    }
}

template <class F>
F Find(std::map<void*, F>& map, void* window) {
    auto it = map.find(window);
    // Returns a copy, so the caller can use it after the mutex is released.
    return it != map.end() ? it->second : F();
}

}  // namespace

void SetTextEntryHook(void* window, TextEntryHook hook) {
    std::lock_guard lock(Registry().mutex);
    Put(Registry().hooks, window, std::move(hook));
}

bool CallTextEntryHook(void* window, const TextEntryEvent& event) {
    TextEntryHook hook;
    {
        std::lock_guard lock(Registry().mutex);
        hook = Find(Registry().hooks, window);
    }
    // The copy is called outside the lock, so a hook may itself set or remove hooks without
    // deadlocking on the non-recursive mutex.
    return hook && hook(event);
}

void SetTextInputControl(void* window, TextInputControl control) {
    std::lock_guard lock(Registry().mutex);
    Put(Registry().controls, window, std::move(control));
}

void RequestTextInput(void* window, bool on, int x, int y, int width, int height) {
    TextInputControl control;
    {
        std::lock_guard lock(Registry().mutex);
        control = Find(Registry().controls, window);
    }
    if (control) control(on, x, y, width, height);
}

}  // namespace platform
