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

// One controller's state, as the input service's device layer fills it every tick.
struct JOYSTICKSTATE {
    std::int32_t x = 0, y = 0, z = 0;     // first three axes, -1000..1000
    std::int32_t rx = 0, ry = 0, rz = 0;  // rotation axes, -1000..1000
    std::int32_t hatX = 0;                // -1 left, 0 centre, +1 right
    std::int32_t hatY = 0;                // -1 up, 0 centre, +1 down
    std::uint8_t buttons[32] = {};        // nonzero pressed (0x80 from joysticks, 1 from controllers)
};

// The mouse: movement since the previous update step, the wheel (120 a notch, away from the user
// positive), buttons left, right, middle, X1, X2 (high bit down).
struct MOUSESTATE {
    std::int32_t lX = 0, lY = 0, lZ = 0;
    std::uint8_t rgbButtons[8] = {};
};

struct POINT {
    std::int32_t x = 0, y = 0;
};

// The main window as the input service last saw it.
struct INPUTWINDOWSTATE {
    bool inFront = true;
    int width = 0;  // client area; 0 x 0 without a window
    int height = 0;
};

struct CLIPRECT {
    int left = 0, top = 0, right = 0, bottom = 0;  // client coordinates, right and bottom excluded
};

// The input service. Device input codes: keys 0..255 (DirectInput key codes, read with
// IsKeyDown); for controllers buttons 0..31 (also 768..799), axis directions 512..527 and axes
// 256..263 (read with GetButton and GetAxis).
//
// Threads: Init and Release on the primary thread; Update on the engine's update thread; the
// reads on the game thread, which sees one snapshot for a whole update step (TakeSnapshot).
class IInput {
public:
    virtual std::shared_ptr<IInput> SharedFromThis() = 0;
    virtual ~IInput() = default;
    // Makes the device layer; false when there is none (then nothing is ever read).
    virtual bool Init(void* window, void* instance) = 0;
    virtual void Release() = 0;
    // Polls keyboard, controllers and mouse and publishes what it read.
    virtual void Update() = 0;
    virtual bool IsKeyDown(int key) = 0;
    // The controller's product name (CP932); "keyboard" for -1; empty for other indexes.
    virtual std::string& GetDeviceName(std::string& out, int index) = 0;
    virtual int GetJoystickCount() = 0;
    virtual int GetButtonCount(int index) = 0;
    // Null when index is not a controller's.
    virtual const JOYSTICKSTATE* GetJoystickState(int index) = 0;
    // The mouse record (null without a device layer); *point, when given, receives the cursor in
    // the main window's client coordinates.
    virtual const MOUSESTATE* GetMouseState(POINT* point) = 0;
    virtual float GetAxis(const JOYSTICKSTATE* state, int code) = 0;
    virtual bool GetButton(const JOYSTICKSTATE* state, int code) = 0;

    // Game thread, at the start of every update step: the reads that follow see what the last
    // tick published, until the next call.
    virtual void TakeSnapshot() = 0;
    // Game thread: the main window as that snapshot saw it.
    virtual INPUTWINDOWSTATE GetWindowState() = 0;
    // Any thread: keeps the cursor inside rect (client coordinates), or frees it (null).
    virtual void ClipCursor(const CLIPRECT* rect) = 0;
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

// The input method editor's text entry: committed text and the composition in CP932, an edit
// cursor (a byte index on a character boundary). Start-up creates none; System::CreateIME makes
// one through the factory the input library installs.
class IME {
public:
    virtual ~IME() = default;
    // Hooks the window's events; 0.
    virtual int Attach(void* window) = 0;
    virtual void Detach() = 0;
    // Nothing while an entry runs. Otherwise: whether compositions are allowed, the characters
    // accepted (null or empty: all); empties the composition and clears the finished flag.
    virtual void Begin(bool allowed, const std::string* characters) = 0;
    virtual void End() = 0;
    virtual void GetState(std::string& text, std::string& composition, std::vector<std::uint8_t>& attributes,
                          int& cursor) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void SetCursor(int index) = 0;
    // Set by Return, keypad Enter or Escape; cleared by Begin.
    virtual bool IsFinished() const = 0;
    virtual bool IsRunning() const = 0;
};

// No device layer: no keys, no controllers, null records.
class NullInput : public IInput, public std::enable_shared_from_this<NullInput> {
public:
    std::shared_ptr<IInput> SharedFromThis() override { return shared_from_this(); }
    bool Init(void*, void*) override { return true; }
    void Release() override {}
    void Update() override {}
    bool IsKeyDown(int) override { return false; }
    std::string& GetDeviceName(std::string& out, int index) override {
        out = index == -1 ? "keyboard" : "";
        return out;
    }
    int GetJoystickCount() override { return 0; }
    int GetButtonCount(int) override { return 0; }
    const JOYSTICKSTATE* GetJoystickState(int) override { return nullptr; }
    const MOUSESTATE* GetMouseState(POINT*) override { return nullptr; }
    float GetAxis(const JOYSTICKSTATE*, int) override { return 0.0f; }
    bool GetButton(const JOYSTICKSTATE*, int) override { return false; }
    void TakeSnapshot() override {}
    INPUTWINDOWSTATE GetWindowState() override { return {}; }
    void ClipCursor(const CLIPRECT*) override {}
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
