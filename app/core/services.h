// The input and sound services the engine object holds, as the engine core sees them. The real
// services (keyboard, pads, mouse; sound device) implement these interfaces in the input and sound
// library; until one is installed the engine object holds the null services below, which report
// nothing and play nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ZQ4 {

// The state record of one input device; defined by the input library.
struct INPUTDEVICESTATE;

class IInput {
public:
    virtual ~IInput() = default;
    virtual bool Init(void* window, void* instance) = 0;
    // Polls keyboard, pads and mouse; the engine's 15 ms update thread calls it.
    virtual void Update() = 0;
    // key 0..255 (keyboard scan code).
    virtual bool IsKeyDown(int key) = 0;
    virtual int GetJoystickCount() = 0;
    // Null when pad `index` has no state.
    virtual const INPUTDEVICESTATE* GetJoystickState(int index) = 0;
    // Axis codes 256..263.
    virtual float GetAxis(const INPUTDEVICESTATE* state, int code) = 0;
    // Buttons 0..31 (also 768..799), digital axis directions 512..527; others read not pressed.
    virtual bool GetButton(const INPUTDEVICESTATE* state, int code) = 0;
};

class ISound {
public:
    virtual ~ISound() = default;
    virtual bool Init(void* window) = 0;
};

// The input method editor's text entry. Nothing in the program creates one.
class IME {
public:
    virtual ~IME() = default;
    virtual int Attach(void* window) = 0;
    virtual void Detach() = 0;
};

class NullInput : public IInput {
public:
    bool Init(void*, void*) override { return true; }
    void Update() override {}
    bool IsKeyDown(int) override { return false; }
    int GetJoystickCount() override { return 0; }
    const INPUTDEVICESTATE* GetJoystickState(int) override { return nullptr; }
    float GetAxis(const INPUTDEVICESTATE*, int) override { return 0.0f; }
    bool GetButton(const INPUTDEVICESTATE*, int) override { return false; }
};

class NullSound : public ISound {
public:
    bool Init(void*) override { return true; }
};

}  // namespace ZQ4
