// The main window: an SDL2 window with an OpenGL surface, its event pump on the primary thread,
// the queue through which other threads ask for window operations, display modes, cursor,
// clipboard and screensaver control. Nothing above platform/ sees SDL: the graphics layer gets
// the native handle as an opaque pointer.
//
// Threads: the thread that creates the window is the window thread. Pumping, mode changes,
// cursor, clipboard, title and icon calls belong to it. Post, RequestQuit, QuitRequested,
// IsWindowThread, NativeHandle and the size and mode getters (which report what the window thread
// last saw) may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input/input_devices.h"

namespace platform {

struct DisplayMode {
    int width = 0;
    int height = 0;
    int refreshHz = 0;     // 0 when the display does not say
    int bitsPerPixel = 0;  // storage bits: 32 for X8R8G8B8-like formats
    bool operator==(const DisplayMode&) const = default;
};

enum class WindowEventType {
    Close,        // the user asked to close the window (close box, Alt+F4 by the window manager, SIGINT)
    FocusGained,
    FocusLost,
    KeyDown,      // also repeats (repeat = true)
    KeyUp,
    TextInput,    // text in UTF-8
    MouseMove,
    MouseButtonDown,
    MouseButtonUp,
    MouseWheel,
    Resized,      // client area changed to width x height
    Minimized,
    Restored,
    Timer,        // the window timer ticked (StartTimer)
    ClipboardChanged,  // another program (or this one) put something on the clipboard
};

enum KeyModifier : std::uint32_t {
    kModShift = 1u << 0,
    kModCtrl = 1u << 1,
    kModAlt = 1u << 2,
    kModGui = 1u << 3,
};

struct WindowEvent {
    WindowEventType type = WindowEventType::Close;
    // Keys: the physical key as a USB HID usage (SDL's scancode numbering) and its DirectInput
    // key code (0 when the key has none). modifiers is a KeyModifier mask.
    int scancode = 0;
    int dik = 0;
    bool repeat = false;
    std::uint32_t modifiers = 0;
    // Mouse: client coordinates; button 1 left, 2 middle, 3 right, 4 and 5 extra; wheel steps in
    // x and y (up is positive y).
    int x = 0;
    int y = 0;
    int button = 0;
    // Resized: the new client size.
    int width = 0;
    int height = 0;
    std::string text;
};

struct WindowOptions {
    std::string title = "qavrin";
    std::string className = "qavrin";  // the application name the window system groups windows by
    int width = 1280;  // client area
    int height = 720;
    bool visible = true;
    // Runs once SDL video is up and before the window is made: the graphics layer sets the surface
    // attributes it needs here. Without it the window asks for OpenGL 3.3 core, double buffered,
    // without depth or stencil.
    std::function<void()> prepareSurface;
};

class Window {
public:
    using Handler = std::function<void(const WindowEvent&)>;

    virtual ~Window() = default;

    // SDL_Window* for the graphics layer's GL back end.
    virtual void* NativeHandle() const = 0;

    virtual bool IsWindowThread() const = 0;

    // Client area in window coordinates, and the size of its drawable in pixels (larger on HiDPI).
    virtual void GetClientSize(int* width, int* height) const = 0;
    virtual void GetDrawableSize(int* width, int* height) const = 0;
    virtual bool IsFullScreen() const = 0;

    // The display the window is on: its desktop mode and every mode it offers.
    virtual DisplayMode GetDesktopMode() const = 0;
    virtual std::vector<DisplayMode> GetDisplayModes() const = 0;

    // Window thread. Windowed with a client area of width x height, centred on the primary
    // display. False when the window system refuses.
    virtual bool SetWindowed(int width, int height) = 0;
    // Window thread. Full screen in the given display mode, which must be one GetDisplayModes
    // offers; false otherwise (nothing changes).
    virtual bool SetFullScreen(const DisplayMode& mode) = 0;

    // Any thread: runs task on the window thread at its next pump; never waits.
    virtual void Post(std::function<void()> task) = 0;
    // Any thread: makes Run return after the events and tasks at hand.
    virtual void RequestQuit() = 0;
    virtual bool QuitRequested() const = 0;

    // Window thread. Delivers events to the handler and runs posted tasks.
    virtual void SetHandler(Handler handler) = 0;
    // One round: waits up to timeoutMs (0: not at all) for an event or a posted task, then
    // handles everything at hand. Returns false once a quit was requested.
    virtual bool PumpEvents(int timeoutMs) = 0;
    // Pumps until RequestQuit.
    virtual void Run() = 0;

    // Window thread: cursor and input.
    virtual void SetCursorVisible(bool visible) = 0;
    virtual bool IsCursorVisible() const = 0;
    virtual void SetCursorClipped(bool clipped) = 0;  // keep the pointer inside the window
    virtual bool GetCursorPosition(int* x, int* y) const = 0;  // client coordinates
    // Keeps the pointer inside rect (client coordinates, right and bottom excluded) while the
    // window has the focus; null frees it.
    virtual void SetCursorClipRect(const ClipRect* rect) = 0;
    virtual void SetTextInput(bool on) = 0;

    // Window thread: from now on the window thread keeps devices from its events (keys, pads,
    // mouse, focus, client size) and applies their cursor-clip requests. A headless window counts
    // as always in front, its cursor starting in the middle of the client area.
    virtual void AttachInput(std::shared_ptr<InputDevices> devices) = 0;

    // Window thread: clipboard text in UTF-8.
    virtual std::optional<std::string> GetClipboardText() const = 0;
    virtual bool SetClipboardText(std::string_view text) = 0;

    virtual void SetTitle(std::string_view title) = 0;
    // Window thread: the window's icon from width x height pixels, 0xAARRGGBB, rows top first.
    virtual bool SetIcon(const std::uint32_t* argb, int width, int height) = 0;

    // Window thread: a repeating timer whose ticks arrive as Timer events (the cursor auto-hide
    // counts them). Starting it again restarts it with the new period.
    virtual void StartTimer(int periodMs) = 0;
    virtual void StopTimer() = 0;
};

// Creates the main window on the calling thread, which becomes the window thread. With no display
// (no DISPLAY or WAYLAND_DISPLAY, or SDL_VIDEODRIVER=offscreen) SDL's offscreen driver gives a
// real window object with an EGL surface. The window asks for an OpenGL 3.3 core surface without
// depth or stencil (the graphics layer renders into its own back buffer). The screensaver is
// refused while the window exists. On failure returns null and says why in *error.
std::unique_ptr<Window> CreateMainWindow(const WindowOptions& options, std::string* error = nullptr);

// True when a window system is there to show windows and message boxes.
bool HasDisplay();

enum class MessageBoxIcon { None, Error, Warning, Information };

struct MessageBoxRequest {
    MessageBoxIcon icon = MessageBoxIcon::Error;
    std::string caption;  // UTF-8
    std::string text;     // UTF-8, "\n" breaks lines
    bool owned = false;   // shown over the main window
};

// A modal box with an OK button; returns when it is closed. Any thread. Without a display, or
// when the window system cannot show it, the caption and text go to stderr instead.
void ShowMessageBox(const MessageBoxRequest& request, const Window* owner = nullptr);

// Tests: every message box goes to sink instead (an empty function restores the real ones).
void SetMessageBoxSink(std::function<void(const MessageBoxRequest&)> sink);

}  // namespace platform
