// ZQ4::Input: the program's input service. It owns the device layer (DInput8); the engine's 15 ms
// tick polls it (Update) and publishes what it read; the game thread takes that snapshot at the
// start of each update step (TakeSnapshot) and every read of the step comes from it, so a step
// never sees a key buffer, pad record or mouse record half rewritten, nor two ticks at once.
// Mouse movement and wheel of ticks the game thread did not take add up into the next snapshot.
//
// Presses are counted apart from what is down: every press of a key, button or hat direction a
// tick sees (a tap shorter than a tick included) reads as down for a step that follows a step
// reading it up, whether or not ticks ran between the steps; with no press waiting, a step reads
// what the last tick found down. So a tap reads down for exactly one step, two taps between two
// steps read as two presses (the second after a step that reads up), and a held key reads down
// from its press to its release.
//
// Threads: as IInput says (app/core/services.h). ClipCursor from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "engine/input_sound/input_dinput8.h"
#include "platform/input/input_devices.h"

namespace ZQ4 {

class Input final : public IInput, public std::enable_shared_from_this<Input> {
public:
    // devices: the platform's devices, kept by the window thread (null: Init fails and the
    // service reads nothing).
    static std::shared_ptr<Input> Create(std::shared_ptr<platform::InputDevices> devices);
    ~Input() override;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    std::shared_ptr<IInput> SharedFromThis() override { return shared_from_this(); }
    bool Init(void* window, void* instance) override;
    void Release() override;
    void Update() override;
    bool IsKeyDown(int key) override;
    std::string& GetDeviceName(std::string& out, int index) override;
    int GetJoystickCount() override { return padCount_.load(std::memory_order_acquire); }
    int GetButtonCount(int index) override;
    const JOYSTICKSTATE* GetJoystickState(int index) override;
    const MOUSESTATE* GetMouseState(POINT* point) override;
    float GetAxis(const JOYSTICKSTATE* state, int code) override { return AxisOfCode(state, code); }
    bool GetButton(const JOYSTICKSTATE* state, int code) override { return ButtonOfCode(state, code); }
    void TakeSnapshot() override;
    INPUTWINDOWSTATE GetWindowState() override { return current_.window; }
    void ClipCursor(const CLIPRECT* rect) override;

private:
    explicit Input(std::shared_ptr<platform::InputDevices> devices) : devices_(std::move(devices)) {}

    std::shared_ptr<platform::InputDevices> devices_;

    std::mutex layerMutex_;  // the layer and its names: Init and Release against the tick
    std::unique_ptr<DInput8> layer_;
    std::vector<std::string> names_;
    std::vector<int> buttonCounts_;
    std::atomic<int> padCount_{0};
    std::atomic<bool> hasLayer_{false};

    // Presses ticks saw that no step has shown yet, each input's count held to kMaxWaiting.
    struct Waiting {
        static constexpr std::size_t kHat = 32;  // a pad's hat directions follow its 32 buttons
        std::array<std::uint8_t, 256> keys{};
        std::array<std::uint8_t, 8> mouse{};
        std::vector<std::array<std::uint8_t, kHat + 4>> pads;  // hat up, right, down, left
        std::vector<std::uint8_t> padDown;  // each pad's byte for a pressed button
    };

    std::mutex publishMutex_;
    InputSnapshot published_;  // the last tick's reading
    Waiting waiting_;

    InputSnapshot current_;  // the step's reading: game thread, changed under publishMutex_
};

}  // namespace ZQ4
