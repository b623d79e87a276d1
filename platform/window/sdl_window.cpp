// The main window on SDL2: creation, event pump, posted tasks, display modes, cursor, clipboard.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/input/keyboard.h"
#include "platform/input/sdl_input.h"
#include "platform/window/event_signal.h"
#include "platform/window/task_queue.h"
#include "platform/window/window.h"

namespace platform {
namespace {

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool HeadlessDriver(const char* driver) {
    return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

DisplayMode FromSdl(const SDL_DisplayMode& m) {
    return DisplayMode{m.w, m.h, m.refresh_rate, static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8};
}

std::uint32_t Modifiers(Uint16 mod) {
    std::uint32_t out = 0;
    if (mod & KMOD_SHIFT) out |= kModShift;
    if (mod & KMOD_CTRL) out |= kModCtrl;
    if (mod & KMOD_ALT) out |= kModAlt;
    if (mod & KMOD_GUI) out |= kModGui;
    return out;
}

// Every event pushed into SDL's queue, from any thread, is announced to this signal, which wakes a
// headless pump (see event_signal.h). Never destroyed: SDL may push events (timer ticks) while
// the process ends.
EventSignal& Signal() {
    static EventSignal* signal = new EventSignal;
    return *signal;
}

// The events whose taking the pump reports. SDL drops a queued window event that a newer one
// replaces (moves, sizes), so window events only wake the pump.
bool Tracked(Uint32 type) {
    return type != SDL_WINDOWEVENT;
}

// An event watch runs inside SDL_PushEvent, on the pushing thread, before the event is queued.
// Poll sentinels never reach the pump.
int AnnounceEvent(void*, SDL_Event* e) {
    if (e->type != SDL_POLLSENTINEL) Signal().Announce(Tracked(e->type));
    return 0;
}

// Once per process; see ~SdlWindow. The GL library gets one reference of its own so that
// destroying the last GL window does not unload it either.
bool VideoUp(std::string* error) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
            failure = std::string("SDL video init: ") + SDL_GetError();
        } else if (SDL_GL_LoadLibrary(nullptr) != 0) {
            failure = std::string("OpenGL library: ") + SDL_GetError();
        } else {
            SDL_AddEventWatch(&AnnounceEvent, nullptr);
        }
    });
    if (!failure.empty() && error) *error = failure;
    return failure.empty();
}

Uint32 WakeEventType() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

Uint32 TimerEventType() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

class SdlWindow final : public Window {
public:
    SdlWindow() : thread_(std::this_thread::get_id()), tasks_([this] { Wake(); }) {}

    ~SdlWindow() override {
        StopTimer();
        if (input_) input_->SetCursorClipper(nullptr);
        // Tasks still queued would run against a window that is going away: drop them.
        if (window_ != nullptr) {
            SetTextInputControl(window_, nullptr);
            SDL_SetWindowGrab(window_, SDL_FALSE);
            SDL_DestroyWindow(window_);
        }
        if (videoUp_) SDL_EnableScreenSaver();
        // SDL video stays up for the life of the process: shutting it down unloads the GL driver,
        // and Mesa's allocations then leak from a library that is gone (nothing to attribute
        // them to). A process makes one main window; tests make several in turn.
    }

    bool Init(const WindowOptions& options, std::string* error) {
        // Without a window system, SDL's offscreen driver still gives a window with an EGL surface.
        if (!EnvSet("SDL_VIDEODRIVER") && !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) {
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        }
        // The game decides when the window closes; SIGINT still arrives as a close request.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        if (!options.className.empty()) SDL_SetHint(SDL_HINT_APP_NAME, options.className.c_str());
        if (!VideoUp(error)) return false;
        videoUp_ = true;
        wakeEvent_ = WakeEventType();
        waitOnSignal_ = HeadlessDriver(SDL_GetCurrentVideoDriver());

        if (options.prepareSurface) {
            options.prepareSurface();
        } else {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
            SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
            SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
            SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
            SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
            SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        }

        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
        flags |= options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
        window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   options.width, options.height, flags);
        if (window_ == nullptr) return Fail(error, "SDL_CreateWindow");
        // A text entry switches text input through here (posted: its requests come from the game).
        SetTextInputControl(window_, [this](bool on, int x, int y, int w, int h) {
            Post([on, x, y, w, h] {
                if (on) {
                    SDL_Rect area{x, y, w, h};
                    SDL_SetTextInputRect(&area);
                    SDL_StartTextInput();
                } else {
                    SDL_StopTextInput();
                }
            });
        });

        // Players watch without touching the keyboard for long stretches.
        SDL_DisableScreenSaver();
        Refresh();
        return true;
    }

    void* NativeHandle() const override { return window_; }

    bool IsWindowThread() const override { return std::this_thread::get_id() == thread_; }

    // These four read what the window thread last saw, so any thread may ask.
    void GetClientSize(int* width, int* height) const override {
        std::lock_guard lock(cacheMutex_);
        if (width) *width = clientW_;
        if (height) *height = clientH_;
    }

    void GetDrawableSize(int* width, int* height) const override {
        std::lock_guard lock(cacheMutex_);
        if (width) *width = drawableW_;
        if (height) *height = drawableH_;
    }

    bool IsFullScreen() const override { return fullScreen_.load(); }

    DisplayMode GetDesktopMode() const override {
        std::lock_guard lock(cacheMutex_);
        return desktop_;
    }

    std::vector<DisplayMode> GetDisplayModes() const override {
        std::lock_guard lock(cacheMutex_);
        std::vector<DisplayMode> modes;
        for (const SDL_DisplayMode& m : modes_) modes.push_back(FromSdl(m));
        return modes;
    }

    bool SetWindowed(int width, int height) override {
        if (width <= 0 || height <= 0) return false;
        if (SDL_SetWindowFullscreen(window_, 0) != 0) return false;
        fullScreen_ = false;
        SDL_SetWindowSize(window_, width, height);
        SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0));
        Refresh();
        return true;
    }

    bool SetFullScreen(const DisplayMode& mode) override {
        for (const SDL_DisplayMode& m : SdlModes()) {
            if (!(FromSdl(m) == mode)) continue;
            if (SDL_SetWindowDisplayMode(window_, &m) != 0) return false;
            if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) return false;
            fullScreen_ = true;
            Refresh();
            return true;
        }
        return false;
    }

    void Post(std::function<void()> task) override { tasks_.Post(std::move(task)); }

    void RequestQuit() override {
        quit_ = true;
        Wake();
    }

    bool QuitRequested() const override { return quit_.load(); }

    void SetHandler(Handler handler) override { handler_ = std::move(handler); }

    bool PumpEvents(int timeoutMs) override {
        SDL_Event e;
        bool have = false;
        if (!tasks_.Empty()) {
            have = Poll(e);
        } else if (waitOnSignal_ && timeoutMs > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            have = Signal().Wait(
                deadline, [&] { return Poll(e); }, [&] { return !tasks_.Empty() || quit_.load(); });
        } else {
            have = CountTaken(SDL_WaitEventTimeout(&e, timeoutMs > 0 ? timeoutMs : 0) != 0, e);
        }
        while (have) {
            Dispatch(e);
            have = Poll(e);
        }
        tasks_.RunPending();
        return !quit_.load();
    }

    void Run() override {
        while (PumpEvents(100)) {
        }
        tasks_.RunPending();  // work posted before the quit request still happens
    }

    void SetCursorVisible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

    bool IsCursorVisible() const override { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

    void SetCursorClipped(bool clipped) override { SDL_SetWindowMouseGrab(window_, clipped ? SDL_TRUE : SDL_FALSE); }

    bool GetCursorPosition(int* x, int* y) const override {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(window_, &wx, &wy);
        if (x) *x = gx - wx;
        if (y) *y = gy - wy;
        return true;
    }

    void SetCursorClipRect(const ClipRect* rect) override {
        if (rect == nullptr) {
            SDL_SetWindowMouseRect(window_, nullptr);
            return;
        }
        const SDL_Rect r{rect->left, rect->top, std::max(0, rect->right - rect->left),
                         std::max(0, rect->bottom - rect->top)};
        SDL_SetWindowMouseRect(window_, &r);
    }

    void AttachInput(std::shared_ptr<InputDevices> devices) override {
        if (input_) input_->SetCursorClipper(nullptr);
        input_ = std::move(devices);
        if (!input_) return;
        const bool headless = HeadlessDriver(SDL_GetCurrentVideoDriver());
        input_->SetAlwaysInFront(headless);
        input_->OnFocus((SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0);
        int w = 0, h = 0;
        GetClientSize(&w, &h);
        input_->OnClientSize(w, h);
        int x = w / 2, y = h / 2;
        if (!headless && SDL_GetMouseFocus() == window_) {
            SDL_GetMouseState(&x, &y);
        } else if (!headless) {
            CursorOutside(&x, &y);
        }
        input_->OnMouseMove(x, y, 0, 0);
        input_->SetCursorClipper([this](std::optional<ClipRect> rect) {
            Post([this, rect] { SetCursorClipRect(rect ? &*rect : nullptr); });
        });
    }

    void SetTextInput(bool on) override {
        if (on) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }

    std::optional<std::string> GetClipboardText() const override {
        if (!SDL_HasClipboardText()) return std::nullopt;
        char* text = SDL_GetClipboardText();
        if (text == nullptr) return std::nullopt;
        std::string out(text);
        SDL_free(text);
        return out;
    }

    bool SetClipboardText(std::string_view text) override {
        return SDL_SetClipboardText(std::string(text).c_str()) == 0;
    }

    void SetTitle(std::string_view title) override { SDL_SetWindowTitle(window_, std::string(title).c_str()); }

    bool SetIcon(const std::uint32_t* argb, int width, int height) override {
        if (argb == nullptr || width <= 0 || height <= 0 || width > 1024 || height > 1024) return false;
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(argb), width, height, 32,
                                                               width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (icon == nullptr) return false;
        SDL_SetWindowIcon(window_, icon);  // SDL copies the pixels
        SDL_FreeSurface(icon);
        return true;
    }

    void StartTimer(int periodMs) override {
        StopTimer();
        Uint32 period = periodMs > 0 ? static_cast<Uint32>(periodMs) : 1;
        // The callback runs on SDL's timer thread and may outlive a removal, so it gets only
        // values, never the window.
        auto param = (static_cast<std::uintptr_t>(SDL_GetWindowID(window_)) << 32) | period;
        timer_ = SDL_AddTimer(period, &SdlWindow::OnTimer, reinterpret_cast<void*>(param));
    }

    void StopTimer() override {
        if (timer_ != 0) SDL_RemoveTimer(timer_);
        timer_ = 0;
    }

private:
    static Uint32 OnTimer(Uint32, void* param) {
        auto bits = reinterpret_cast<std::uintptr_t>(param);
        SDL_Event e{};
        e.type = TimerEventType();
        e.user.windowID = static_cast<Uint32>(bits >> 32);
        SDL_PushEvent(&e);
        return static_cast<Uint32>(bits & 0xFFFFFFFFu);
    }

    bool Fail(std::string* error, const char* what) {
        if (error) *error = std::string(what) + ": " + SDL_GetError();
        return false;
    }

    // Window thread: takes the sizes and modes the getters hand to other threads.
    void Refresh() {
        int cw = 0, ch = 0, dw = 0, dh = 0;
        SDL_GetWindowSize(window_, &cw, &ch);
        SDL_GL_GetDrawableSize(window_, &dw, &dh);
        display_ = DisplayIndex();
        SDL_DisplayMode desktop{};
        bool haveDesktop = SDL_GetDesktopDisplayMode(display_, &desktop) == 0;
        std::vector<SDL_DisplayMode> modes = SdlModes();
        {
            std::lock_guard lock(cacheMutex_);
            clientW_ = cw, clientH_ = ch, drawableW_ = dw, drawableH_ = dh;
            desktop_ = haveDesktop ? FromSdl(desktop) : DisplayMode{};
            modes_ = std::move(modes);
        }
        if (input_) input_->OnClientSize(cw, ch);
    }

    // The display's modes. Drivers without a mode list (the offscreen driver lists one empty
    // mode, Xvfb only its screen) still offer the desktop mode.
    std::vector<SDL_DisplayMode> SdlModes() const {
        std::vector<SDL_DisplayMode> modes;
        int display = DisplayIndex();
        int n = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m{};
            if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w > 0 && m.h > 0) modes.push_back(m);
        }
        SDL_DisplayMode desktop{};
        if (modes.empty() && SDL_GetDesktopDisplayMode(display, &desktop) == 0 && desktop.w > 0) {
            modes.push_back(desktop);
        }
        return modes;
    }

    int DisplayIndex() const {
        int d = window_ != nullptr ? SDL_GetWindowDisplayIndex(window_) : 0;
        return d < 0 ? 0 : d;
    }

    // Every event the pump takes from SDL's queue goes through here, so the signal knows which
    // announced events are still on their way.
    bool Poll(SDL_Event& e) { return CountTaken(SDL_PollEvent(&e) != 0, e); }
    static bool CountTaken(bool have, const SDL_Event& e) {
        if (have && Tracked(e.type)) Signal().Took();
        return have;
    }

    // Any thread: SDL_PushEvent is safe off the main thread and wakes SDL_WaitEventTimeout.
    void Wake() {
        if (wakeEvent_ == static_cast<Uint32>(-1) || !videoUp_) return;
        SDL_Event e{};
        e.type = wakeEvent_;
        SDL_PushEvent(&e);
    }

    void Deliver(WindowEvent&& ev) {
        if (handler_) handler_(ev);
    }

    // The pointer in client coordinates once it left the window; never inside the client area.
    void CursorOutside(int* x, int* y) const {
        GetCursorPosition(x, y);
        int w = 0, h = 0;
        GetClientSize(&w, &h);
        if (*x >= 0 && *y >= 0 && *x < w && *y < h) *x = *y = -1;
    }

    void Dispatch(const SDL_Event& e) {
        if (input_) FeedInputEvent(*input_, e);
        // A text entry may take keys and text from the game; the devices above still saw them.
        if (DispatchTextEntryEvent(window_, e)) return;
        WindowEvent ev;
        switch (e.type) {
        case SDL_QUIT:
            ev.type = WindowEventType::Close;
            return Deliver(std::move(ev));
        case SDL_WINDOWEVENT:
            if (e.window.windowID != SDL_GetWindowID(window_)) return;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: ev.type = WindowEventType::Close; break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                if (input_) input_->OnFocus(true);
                ev.type = WindowEventType::FocusGained;
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                if (input_) input_->OnFocus(false);
                ev.type = WindowEventType::FocusLost;
                break;
            case SDL_WINDOWEVENT_LEAVE:
                if (input_) {
                    int x = 0, y = 0;
                    CursorOutside(&x, &y);
                    input_->OnMouseMove(x, y, 0, 0);
                }
                return;
            case SDL_WINDOWEVENT_MINIMIZED: ev.type = WindowEventType::Minimized; break;
            case SDL_WINDOWEVENT_RESTORED: ev.type = WindowEventType::Restored; break;
            case SDL_WINDOWEVENT_MOVED:
                // A drag sends one per step; the modes change only with the display.
                if (DisplayIndex() != display_) Refresh();
                return;
            case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                Refresh();
                return;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                Refresh();
                ev.type = WindowEventType::Resized;
                ev.width = e.window.data1;
                ev.height = e.window.data2;
                break;
            default: return;
            }
            return Deliver(std::move(ev));
        case SDL_DISPLAYEVENT:
            Refresh();
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            ev.type = e.type == SDL_KEYDOWN ? WindowEventType::KeyDown : WindowEventType::KeyUp;
            ev.scancode = e.key.keysym.scancode;
            ev.dik = ScancodeToDik(ev.scancode);
            ev.repeat = e.key.repeat != 0;
            ev.modifiers = Modifiers(e.key.keysym.mod);
            return Deliver(std::move(ev));
        case SDL_TEXTINPUT:
            ev.type = WindowEventType::TextInput;
            ev.text = e.text.text;
            return Deliver(std::move(ev));
        case SDL_MOUSEMOTION:
            ev.type = WindowEventType::MouseMove;
            ev.x = e.motion.x;
            ev.y = e.motion.y;
            return Deliver(std::move(ev));
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.type = e.type == SDL_MOUSEBUTTONDOWN ? WindowEventType::MouseButtonDown : WindowEventType::MouseButtonUp;
            ev.button = e.button.button;
            ev.x = e.button.x;
            ev.y = e.button.y;
            return Deliver(std::move(ev));
        case SDL_CLIPBOARDUPDATE:
            ev.type = WindowEventType::ClipboardChanged;
            return Deliver(std::move(ev));
        case SDL_MOUSEWHEEL:
            ev.type = WindowEventType::MouseWheel;
            ev.x = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.x : e.wheel.x;
            ev.y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            return Deliver(std::move(ev));
        default:
            if (e.type == TimerEventType() && e.user.windowID == SDL_GetWindowID(window_) && timer_ != 0) {
                ev.type = WindowEventType::Timer;
                return Deliver(std::move(ev));
            }
            return;  // the wake-up event and everything the game does not handle
        }
    }

    const std::thread::id thread_;
    SDL_Window* window_ = nullptr;
    bool videoUp_ = false;
    bool waitOnSignal_ = false;  // the driver cannot wait: WaitForEvent instead of SDL's polling
    Uint32 wakeEvent_ = static_cast<Uint32>(-1);
    std::atomic<bool> quit_{false};
    std::atomic<bool> fullScreen_{false};
    int display_ = 0;  // window thread: the display Refresh last read
    mutable std::mutex cacheMutex_;
    int clientW_ = 0, clientH_ = 0, drawableW_ = 0, drawableH_ = 0;
    DisplayMode desktop_;
    std::vector<SDL_DisplayMode> modes_;
    Handler handler_;
    WindowTaskQueue tasks_;
    SDL_TimerID timer_ = 0;
    std::shared_ptr<InputDevices> input_;
};

std::mutex g_boxMutex;
std::function<void(const MessageBoxRequest&)> g_boxSink;

}  // namespace

std::unique_ptr<Window> CreateMainWindow(const WindowOptions& options, std::string* error) {
    auto window = std::make_unique<SdlWindow>();
    if (!window->Init(options, error)) return nullptr;
    return window;
}

bool HasDisplay() {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return !HeadlessDriver(SDL_GetCurrentVideoDriver());
    if (HeadlessDriver(std::getenv("SDL_VIDEODRIVER"))) return false;
    return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

void SetMessageBoxSink(std::function<void(const MessageBoxRequest&)> sink) {
    std::lock_guard lock(g_boxMutex);
    g_boxSink = std::move(sink);
}

void ShowMessageBox(const MessageBoxRequest& request, const Window* owner) {
    {
        std::lock_guard lock(g_boxMutex);
        if (g_boxSink) {
            MessageBoxRequest r = request;
            r.owned = owner != nullptr;
            g_boxSink(r);
            return;
        }
    }
    if (HasDisplay()) {
        Uint32 flags = request.icon == MessageBoxIcon::Error         ? SDL_MESSAGEBOX_ERROR
                       : request.icon == MessageBoxIcon::Warning     ? SDL_MESSAGEBOX_WARNING
                       : request.icon == MessageBoxIcon::Information ? SDL_MESSAGEBOX_INFORMATION
                                                                     : 0;
        SDL_Window* parent = owner != nullptr ? static_cast<SDL_Window*>(owner->NativeHandle()) : nullptr;
        if (SDL_ShowSimpleMessageBox(flags, request.caption.c_str(), request.text.c_str(), parent) == 0) return;
    }
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    std::fflush(stderr);
}

}  // namespace platform
