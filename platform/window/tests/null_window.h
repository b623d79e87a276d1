// A window for tests that stands in for the real one: every call does nothing and answers
// "no" or nothing; a test overrides what it needs to see or report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace platform::testing {

// Every override leaves state untouched, and the getters return fixed answers, so a test subclass
// overrides only what it must observe or report.
class NullWindow : public Window {
public:
    void* NativeHandle() const override { return nullptr; }
    // Always claiming the window thread lets code that checks its thread go ahead directly.
    bool IsWindowThread() const override { return true; }
    // Both outputs are written, so w and h must not be null; GetCursorPosition, by contrast,
    // leaves its outputs untouched and returns false.
    void GetClientSize(int* w, int* h) const override { *w = 0, *h = 0; }
    void GetDrawableSize(int* w, int* h) const override { *w = 0, *h = 0; }
    bool IsFullScreen() const override { return false; }
    DisplayMode GetDesktopMode() const override { return {}; }
    std::vector<DisplayMode> GetDisplayModes() const override { return {}; }
    bool SetWindowed(int, int) override { return true; }
    bool SetFullScreen(const DisplayMode&) override { return true; }
    // The task is dropped and never run, so work posted here has no effect.
    void Post(std::function<void()>) override {}
    void RequestQuit() override {}
    bool QuitRequested() const override { return false; }
    void SetHandler(Handler) override {}
    // True means the pump goes on; no events reach any handler, since SetHandler keeps nothing.
    bool PumpEvents(int) override { return true; }
    void Run() override {}
    void SetCursorVisible(bool) override {}
    bool IsCursorVisible() const override { return true; }
    void SetCursorClipped(bool) override {}
    bool GetCursorPosition(int*, int*) const override { return false; }
    void SetCursorClipRect(const ClipRect*) override {}
    void AttachInput(std::shared_ptr<InputDevices>) override {}
    void SetTextInput(bool) override {}
    std::optional<std::string> GetClipboardText() const override { return std::nullopt; }
    bool SetClipboardText(std::string_view) override { return false; }
    void SetTitle(std::string_view) override {}
    bool SetIcon(const std::uint32_t*, int, int) override { return false; }
    void StartTimer(int) override {}
    void StopTimer() override {}
};

}  // namespace platform::testing
