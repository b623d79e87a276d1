// Window modes: the script function "SetWindowMode", the Alt+Enter / focus-loss toggle and the
// task that brings a toggled mode into the scripts' configuration on the game thread.
//
// Threads: SetWindowMode runs on the game thread, Toggle on the window thread; both hold the
// render mutex while they decide. Neither waits for the other thread: the device's ChangeMode
// queues the part that belongs to the other thread and returns.
#pragma once
#include <functional>

#include "app/main/app_state.h"

namespace qavrin {

// The device as the window-mode code sees it.
class IModeDevice {
public:
    virtual ~IModeDevice() = default;
    virtual bool IsWindowed() const = 0;
    // The presentation interval is not IMMEDIATE.
    virtual bool IsVSync() const = 0;
    virtual bool ChangeMode(int width, int height, bool fullScreen, bool vsync) = 0;
};

// Over ZQ4::g_Device (no device: windowed, no vsync, changes fail).
class ProgramModeDevice final : public IModeDevice {
public:
    bool IsWindowed() const override;
    bool IsVSync() const override;
    bool ChangeMode(int width, int height, bool fullScreen, bool vsync) override;
};

class WindowModeController {
public:
    // toggled runs after a toggle changed the mode, still under the render mutex (the program
    // hands StoreWindowMode to the game thread there).
    WindowModeController(AppState& state, IModeDevice& device, std::function<void()> toggled)
        : state_(state), device_(device), toggled_(std::move(toggled)) {}

    // "SetWindowMode" (game thread).
    void SetWindowMode(int width, int height, bool fullScreen, bool vsync, bool halfRate);
    // Alt+Enter and focus loss in full screen (window thread). True when the mode changed.
    bool Toggle();

private:
    AppState& state_;
    IModeDevice& device_;
    std::function<void()> toggled_;
};

}  // namespace qavrin
