// The input and sound services the engine object holds, as the engine core sees them. The real
// services (keyboard, pads, mouse; sound device) implement these interfaces in the input and sound
// library; until one is installed the engine object holds the null services below, which report
// nothing and play nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/sound_signal.h"

namespace ZQ4 {

class PackageSet;
// A sound buffer together with the device that made it; defined by the sound library.
class ComResourceRefDevice;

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

// The sound service: the device, the loaders and the sound thread, whose 32 ms tick is the sound
// signal. Init, Release: the primary thread; the buffer requests: any thread.
class ISound {
public:
    virtual std::shared_ptr<ISound> SharedFromThis() = 0;
    virtual ~ISound() = default;
    // False without a sound device; every buffer request then gives an empty pointer.
    virtual bool Init(void* window) = 0;
    // Stops the sound thread, disconnects every slot of the signal, lets the device go.
    virtual void Release() = 0;
    // A buffer holding the whole decoded file (wave or Ogg Vorbis); empty on failure. With a null
    // set the path is a plain file on disk.
    virtual std::shared_ptr<ComResourceRefDevice> CreateBufferFromFile(const std::string& path,
                                                                       const PackageSet* set) = 0;
    // An empty 16-bit ring for streaming; empty on failure.
    virtual std::shared_ptr<ComResourceRefDevice> CreateStreamBuffer(std::uint32_t bytes, std::uint32_t rate,
                                                                     std::uint32_t channels) = 0;
    virtual SoundSignal& GetSignal() = 0;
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

// No device: no buffers, and a signal nothing fires.
class NullSound : public ISound, public std::enable_shared_from_this<NullSound> {
public:
    std::shared_ptr<ISound> SharedFromThis() override { return shared_from_this(); }
    bool Init(void*) override { return true; }
    void Release() override { signal_.DisconnectAll(); }
    std::shared_ptr<ComResourceRefDevice> CreateBufferFromFile(const std::string&, const PackageSet*) override {
        return nullptr;
    }
    std::shared_ptr<ComResourceRefDevice> CreateStreamBuffer(std::uint32_t, std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    SoundSignal& GetSignal() override { return signal_; }

private:
    SoundSignal signal_;
};

}  // namespace ZQ4
