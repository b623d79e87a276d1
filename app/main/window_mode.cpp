/*
 * Decides window and full-screen modes for the game and window threads while holding the render
 * mutex. The controller stores the requested screen size, the letterbox offsets and the half-rate
 * flag in AppState, asks the device for the change, and takes vsync back from the device
 * afterwards. ProgramModeDevice forwards to the global device; when there is none, it answers
 * windowed, no vsync and failure.
 */
#include "app/main/window_mode.h"

#include "framework/d3d9_device.h"

namespace qavrin {

bool ProgramModeDevice::IsWindowed() const {
    auto device = ZQ4::GetDevice();
    return !device || device->IsWindowed();
}

bool ProgramModeDevice::IsVSync() const {
    auto device = ZQ4::GetDevice();
    return device && device->IsVSync();
}

bool ProgramModeDevice::ChangeMode(int width, int height, bool fullScreen, bool vsync) {
    auto device = ZQ4::GetDevice();
    return device && device->ChangeMode(width, height, fullScreen, vsync);
}

void WindowModeController::SetWindowMode(int width, int height, bool fullScreen, bool vsync, bool halfRate) {
    std::lock_guard<std::mutex> lock(state_.renderMutex);
    const bool fullNow = !device_.IsWindowed();
    // Nothing changes when all five values already match; whether the mode is full screen is read
    // from the device.
    if (vsync == state_.vsyncActive.load() && halfRate == state_.halfRate.load() && width == state_.screenWidth &&
        height == state_.screenHeight && fullScreen == fullNow)
        return;
    // A window uses vertical sync only at a refresh rate it suits.
    if (!fullScreen) vsync = vsync && state_.vsyncUsable.load();
    // Kept also when windowed: a later Alt+Enter goes to full screen at this size.
    state_.screenWidth = width;
    state_.screenHeight = height;
    int deviceWidth = width;
    int deviceHeight = height;
    if (fullScreen) {
        // Centres the logical picture: 1920 x 1080 over 1280 x 720 gives 320, 180, and a smaller
        // screen gives negative offsets.
        state_.letterboxX = static_cast<float>(width - state_.logicalWidth) * 0.5f;
        state_.letterboxY = static_cast<float>(height - state_.logicalHeight) * 0.5f;
    } else {
        deviceWidth = state_.logicalWidth;
        deviceHeight = state_.logicalHeight;
        state_.letterboxX = 0.0f;
        state_.letterboxY = 0.0f;
    }
    // Half rate paces itself; it never waits for vertical sync. A refused change is not reported.
    device_.ChangeMode(deviceWidth, deviceHeight, fullScreen, vsync && !halfRate);
    state_.halfRate = halfRate;
    // Read back, so that after a refused change vsyncActive matches the device.
    state_.vsyncActive = device_.IsVSync();
}

bool WindowModeController::Toggle() {
    std::lock_guard<std::mutex> lock(state_.renderMutex);
    const bool vsync = device_.IsVSync();
    bool changed;
    if (device_.IsWindowed()) {
        // The letterbox is set before ChangeMode and stays if the change is refused.
        state_.letterboxX = static_cast<float>(state_.screenWidth - state_.logicalWidth) * 0.5f;
        state_.letterboxY = static_cast<float>(state_.screenHeight - state_.logicalHeight) * 0.5f;
        changed = device_.ChangeMode(state_.screenWidth, state_.screenHeight, true, vsync);
    } else {
        state_.letterboxX = 0.0f;
        state_.letterboxY = 0.0f;
        changed = device_.ChangeMode(state_.logicalWidth, state_.logicalHeight, false, vsync);
    }
    // Runs only after a successful change, still under the lock.
    if (changed && toggled_) toggled_();
    return changed;
}

}  // namespace qavrin
