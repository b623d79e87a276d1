/*
 * Tests the SDL-backed main window, mostly under SDL's offscreen driver. The fixture creates a
 * default window for each test and records every event its handler receives in events_. Tests push
 * hand-made SDL events, call PumpEvents or Run, and compare what arrived. Other threads post
 * tasks, push events, request quit, cursor clips or text input, and the tests check that the
 * window thread applies them when it next pumps. Standalone tests create their own windows to
 * check options and icons, and cover the message box sink and its stderr fallback.
 */
#include "platform/window/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/input/keyboard.h"
#include "platform/input/text_entry.h"

namespace platform {
namespace {

class WindowTest : public ::testing::Test {
protected:
    // Overwrite 0 keeps a driver already chosen in the environment, so the suite can also run on a
    // real display; otherwise SDL uses offscreen.
    static void SetUpTestSuite() { ::setenv("SDL_VIDEODRIVER", "offscreen", 0); }

    void SetUp() override {
        std::string error;
        window_ = CreateMainWindow(WindowOptions{}, &error);
        // A failed creation ends the test here and prints the reason CreateMainWindow wrote.
        ASSERT_NE(window_, nullptr) << error;
        std::vector<WindowEvent>* seen = &events_;
        // The handler captures only a pointer to events_, appending each translated event in
        // delivery order.
        window_->SetHandler([seen](const WindowEvent& e) { seen->push_back(e); });
    }

    SDL_Window* Sdl() const { return static_cast<SDL_Window*>(window_->NativeHandle()); }

    std::unique_ptr<Window> window_;
    std::vector<WindowEvent> events_;
};

TEST_F(WindowTest, HeadlessWindowHasTheClientSizeAndAGLSurface) {
    ASSERT_NE(Sdl(), nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_OPENGL);
    int w = 0, h = 0;
    window_->GetClientSize(&w, &h);
    // Default WindowOptions give a 1280 by 720 windowed client area.
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_FALSE(window_->IsFullScreen());
    // HasDisplay is false exactly when the offscreen driver is in use.
    EXPECT_EQ(HasDisplay(), std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0);

    // The graphics layer gets a 3.3 core context on this surface.
    SDL_GLContext gl = SDL_GL_CreateContext(Sdl());
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    ASSERT_NE(getString, nullptr);
    const char* version = reinterpret_cast<const char*>(getString(0x1F02 /* GL_VERSION */));
    ASSERT_NE(version, nullptr);
    // Parses the leading major.minor, so 4.6 gives 46 and 3.3 gives exactly 33; the string must
    // contain a dot.
    int major = std::atoi(version), minor = std::atoi(std::strchr(version, '.') + 1);
    EXPECT_GE(major * 10 + minor, 33) << version;
    SDL_GL_DeleteContext(gl);
}

TEST(WindowOptions, SurfaceHookAndIcon) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bool prepared = false;
    platform::WindowOptions options;
    options.visible = false;
    options.width = 320;
    options.height = 200;
    // The hook records whether SDL video was up when it ran; the expectation below checks that
    // CreateMainWindow called it.
    options.prepareSurface = [&] { prepared = SDL_WasInit(SDL_INIT_VIDEO) != 0; };
    auto window = CreateMainWindow(options);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(prepared);
    int w = 0, h = 0;
    window->GetClientSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);

    std::vector<std::uint32_t> pixels(16 * 16, 0xFFFF8000u);
    EXPECT_TRUE(window->SetIcon(pixels.data(), 16, 16));
    // A zero width and a null pixel buffer are both refused.
    EXPECT_FALSE(window->SetIcon(pixels.data(), 0, 16));
    EXPECT_FALSE(window->SetIcon(nullptr, 16, 16));
}

TEST_F(WindowTest, ThreadIdentity) {
    EXPECT_TRUE(window_->IsWindowThread());
    bool other = true;
    // Only the thread that created the window counts as the window thread.
    std::thread([&] { other = window_->IsWindowThread(); }).join();
    EXPECT_FALSE(other);
}

TEST_F(WindowTest, SdlEventsReachTheHandlerTranslated) {
    const Uint32 id = SDL_GetWindowID(Sdl());
    std::vector<SDL_Event> in;
    // Each event starts zeroed, so fields not set below, such as the key-up's window ID, are 0.
    auto add = [&](auto fill) {
        SDL_Event e{};
        fill(e);
        in.push_back(e);
    };
    add([&](SDL_Event& e) {
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        // Left Alt is expected back as kModAlt, and the zeroed repeat as false.
        e.key.keysym.mod = KMOD_LALT;
    });
    add([&](SDL_Event& e) {
        e.type = SDL_KEYUP;
        // With no window ID set, the key-up still arrives, as do the text, mouse and wheel events.
        e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        e.key.repeat = 0;
    });
    add([&](SDL_Event& e) {
        e.type = SDL_TEXTINPUT;
        std::strcpy(e.text.text, "\xE3\x81\x82");  // あ
    });
    add([&](SDL_Event& e) {
        e.type = SDL_MOUSEMOTION;
        e.motion.x = 12;
        e.motion.y = -3;
    });
    add([&](SDL_Event& e) {
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = SDL_BUTTON_RIGHT;
        e.button.x = 5;
        e.button.y = 6;
    });
    add([&](SDL_Event& e) {
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = -2;
        // A flipped wheel's -2 is reported as 2.
        e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    });
    for (Uint8 we : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_CLOSE}) {
        add([&](SDL_Event& e) {
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = id;
            e.window.event = we;
        });
    }
    add([&](SDL_Event& e) {
        e.type = SDL_WINDOWEVENT;
        // Twelve events are pushed; this one, for another window, is dropped, leaving the eleven
        // counted below.
        e.window.windowID = id + 1000;  // another window's
        e.window.event = SDL_WINDOWEVENT_CLOSE;
    });
    add([&](SDL_Event& e) { e.type = SDL_QUIT; });
    add([&](SDL_Event& e) { e.type = SDL_CLIPBOARDUPDATE; });

    window_->PumpEvents(0);  // what creating the window queued
    events_.clear();
    // SDL_PushEvent returns 1 once the event is queued.
    for (SDL_Event& e : in) ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    // SDL_QUIT and the close event only reach the handler here; nothing requests quit, so the pump
    // still returns true.
    EXPECT_TRUE(window_->PumpEvents(0));

    // Showing the window may add focus and size events of its own; keep only ours.
    std::vector<WindowEvent> got;
    for (const WindowEvent& e : events_) {
        if (e.type != WindowEventType::Resized && e.type != WindowEventType::Restored) got.push_back(e);
    }
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0].type, WindowEventType::KeyDown);
    EXPECT_EQ(got[0].dik, kDikReturn);
    EXPECT_EQ(got[0].modifiers, kModAlt);
    EXPECT_FALSE(got[0].repeat);
    EXPECT_EQ(got[1].type, WindowEventType::KeyUp);
    EXPECT_EQ(got[1].dik, kDikEscape);
    EXPECT_EQ(got[2].type, WindowEventType::TextInput);
    EXPECT_EQ(got[2].text, "\xE3\x81\x82");
    EXPECT_EQ(got[3].type, WindowEventType::MouseMove);
    EXPECT_EQ(got[3].x, 12);
    EXPECT_EQ(got[3].y, -3);
    EXPECT_EQ(got[4].type, WindowEventType::MouseButtonDown);
    // SDL's right button comes through as button 3.
    EXPECT_EQ(got[4].button, 3);
    EXPECT_EQ(got[5].type, WindowEventType::MouseWheel);
    EXPECT_EQ(got[5].y, 2);
    EXPECT_EQ(got[6].type, WindowEventType::FocusLost);
    EXPECT_EQ(got[7].type, WindowEventType::FocusGained);
    EXPECT_EQ(got[8].type, WindowEventType::Close);
    EXPECT_EQ(got[9].type, WindowEventType::Close);  // SDL_QUIT (SIGINT, session end)
    EXPECT_EQ(got[10].type, WindowEventType::ClipboardChanged);
}

// Other threads post window work and go on; the pump runs it on the window thread, in each
// poster's order, and a quit request from another thread ends Run after the work at hand.
TEST_F(WindowTest, PostedTasksRunOnTheWindowThread) {
    // Three posters of 200 tasks each, 600 in all.
    constexpr int kThreads = 3, kEach = 200;
    std::atomic<int> ran{0}, offThread{0};
    std::vector<int> last(kThreads, -1);
    std::atomic<bool> ordered{true};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                window_->Post([&, t, i] {
                    // Any task run off the window thread is counted and fails the test.
                    if (!window_->IsWindowThread()) offThread++;
                    // Each poster's tasks must see their predecessor's index: 0, 1, 2 and so on.
                    if (last[t] != i - 1) ordered = false;
                    last[t] = i;
                    ran++;
                });
            }
        });
    }
    std::thread quitter([&] {
        // Joining every poster first means all 600 Posts returned before the quit request, so Run
        // must run them all before ending.
        for (auto& p : posters) p.join();
        window_->RequestQuit();
    });
    // Run blocks on the fixture's thread, the window thread, until the quit request.
    window_->Run();
    quitter.join();
    EXPECT_TRUE(window_->QuitRequested());
    EXPECT_EQ(ran.load(), kThreads * kEach);
    EXPECT_EQ(offThread.load(), 0);
    EXPECT_TRUE(ordered.load());
    // Once quit was requested, PumpEvents returns false.
    EXPECT_FALSE(window_->PumpEvents(0));
}

// A pump that may wait longer than the test's time limit ends as soon as another thread posts a
// task or pushes an event: headless, the window thread sleeps until then instead of polling SDL's
// queue. Were a wake-up lost, the pump would wait past the limit and the test fail.
TEST_F(WindowTest, LongWaitsEndWhenAnotherThreadPostsOrPushes) {
    window_->PumpEvents(0);  // what creating the window queued
    events_.clear();
    std::atomic<bool> ran{false};
    // step orders the two threads: 1 releases the Post once the pump is about to wait, 2 releases
    // the key push after the posted task ran.
    std::atomic<int> step{0};
    std::thread other([&] {
        while (step.load() == 0) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely asleep by now
        window_->Post([&] { ran = true; });
        while (step.load() == 1) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = SDL_SCANCODE_A;
        SDL_PushEvent(&key);
    });
    step = 1;
    // Passed as PumpEvents' wait, it exceeds the test's limit, so only a wake-up ends each call in
    // time; the loops repeat because a pump may also end on other events first.
    constexpr int kLongerThanTheTest = 200000;
    while (!ran.load()) window_->PumpEvents(kLongerThanTheTest);
    step = 2;
    // The pushed key carries no window ID yet still reaches the handler, which is what ends the
    // loop below.
    auto keyDown = [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [](const WindowEvent& e) { return e.type == WindowEventType::KeyDown; });
    };
    while (!keyDown()) window_->PumpEvents(kLongerThanTheTest);
    other.join();
    EXPECT_TRUE(ran.load());
}

TEST_F(WindowTest, DisplayModesAndModeChanges) {
    DisplayMode desktop = window_->GetDesktopMode();
    // The desktop mode has a positive size and is among the offered modes, which needs DisplayMode
    // to be comparable with ==.
    EXPECT_GT(desktop.width, 0);
    EXPECT_GT(desktop.height, 0);
    std::vector<DisplayMode> modes = window_->GetDisplayModes();
    ASSERT_FALSE(modes.empty());
    EXPECT_NE(std::find(modes.begin(), modes.end(), desktop), modes.end());

    // A mode absent from GetDisplayModes is refused and the window stays windowed.
    EXPECT_FALSE(window_->SetFullScreen(DisplayMode{123, 45, 60, 32}));  // not offered
    EXPECT_FALSE(window_->IsFullScreen());
    EXPECT_TRUE(window_->SetFullScreen(modes[0]));
    EXPECT_TRUE(window_->IsFullScreen());
    // Going back to windowed sets the client size asked for; a zero width is refused.
    EXPECT_TRUE(window_->SetWindowed(640, 360));
    EXPECT_FALSE(window_->IsFullScreen());
    int w = 0, h = 0;
    window_->GetClientSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_FALSE(window_->SetWindowed(0, 360));
}

TEST_F(WindowTest, TimerTicksArriveAsEvents) {
    window_->StartTimer(5);
    int ticks = 0;
    // At most 400 pumps, stopping as soon as three ticks were seen.
    for (int i = 0; i < 400 && ticks < 3; ++i) {
        events_.clear();
        window_->PumpEvents(20);
        for (const WindowEvent& e : events_) ticks += e.type == WindowEventType::Timer;
    }
    EXPECT_GE(ticks, 3);
    window_->StopTimer();
    window_->PumpEvents(0);  // ticks already queued are dropped once stopped
    events_.clear();
    // Nothing pumped during this wait may be a tick.
    window_->PumpEvents(30);
    for (const WindowEvent& e : events_) EXPECT_NE(e.type, WindowEventType::Timer);
}

TEST_F(WindowTest, CursorAndClipboard) {
    // Visibility reads back what was set; clipping on and off need only not fail.
    window_->SetCursorVisible(false);
    EXPECT_FALSE(window_->IsCursorVisible());
    window_->SetCursorVisible(true);
    EXPECT_TRUE(window_->IsCursorVisible());
    window_->SetCursorClipped(true);
    window_->SetCursorClipped(false);

    ASSERT_TRUE(window_->SetClipboardText("qavrin \xE3\x81\x82"));
    // The text, including its UTF-8 part, comes back unchanged.
    EXPECT_EQ(window_->GetClipboardText().value_or(""), "qavrin \xE3\x81\x82");
    // The window keeps SDL's screen saver disabled.
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
}

// With input devices attached, the window thread keeps them from its events and applies their
// cursor clips; a headless window is always in front.
TEST_F(WindowTest, AttachedInputDevicesFollowTheEvents) {
    auto devices = std::make_shared<InputDevices>();
    // Pumping first drains the creation events before the devices are attached.
    window_->PumpEvents(0);
    window_->AttachInput(devices);
    EXPECT_TRUE(devices->InFront());
    int w = 0, h = 0, x = -9, y = -9;
    devices->GetClientSize(&w, &h);
    // The devices report the same 1280 by 720 client size as the window.
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    devices->GetCursor(&x, &y);
    EXPECT_EQ(x, 640);  // a headless cursor starts in the middle
    EXPECT_EQ(y, 360);

    const Uint32 id = SDL_GetWindowID(Sdl());
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_Z;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 30;
    e.motion.y = 40;
    // Relative motion 3, 4 feeds the mouse delta; the absolute 30, 40 sets the cursor.
    e.motion.xrel = 3;
    e.motion.yrel = 4;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    window_->PumpEvents(0);
    KeyBuffer keys{};
    devices->ReadKeys(&keys);
    // 0x2C is the slot the Z key takes, as the text-entry test shows through dik.
    EXPECT_EQ(keys[0x2C], 0);  // released at the focus loss
    EXPECT_TRUE(devices->InFront());
    MouseState m;
    // TakeMouse yields the pushed relative motion as dx.
    devices->TakeMouse(&m);
    EXPECT_EQ(m.dx, 3);
    devices->GetCursor(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(events_.back().type, WindowEventType::FocusLost);  // the handler still sees everything

    // A clip request from another thread reaches SDL at the next pump.
    const ClipRect clip{16, 16, 1264, 704};
    std::thread([&] { devices->RequestCursorClip(&clip); }).join();
    window_->PumpEvents(0);
    const SDL_Rect* r = SDL_GetWindowMouseRect(Sdl());
    ASSERT_NE(r, nullptr);
    // ClipRect holds edges, left 16, top 16, right 1264, bottom 704, so SDL's rect has width 1264
    // - 16 = 1248 and height 704 - 16 = 688.
    EXPECT_EQ(r->x, 16);
    EXPECT_EQ(r->w, 1248);
    EXPECT_EQ(r->h, 688);
    // A null clip asks for no clip, and SDL then reports no rect.
    devices->RequestCursorClip(nullptr);
    window_->PumpEvents(0);
    EXPECT_EQ(SDL_GetWindowMouseRect(Sdl()), nullptr);

    // Detaching drops the devices, so their later requests reach no window.
    window_->AttachInput(nullptr);
    devices->RequestCursorClip(&clip);  // nothing left to ask
    window_->PumpEvents(0);
    EXPECT_EQ(SDL_GetWindowMouseRect(Sdl()), nullptr);
}

// A text-entry hook sees the events first: what it swallows never reaches the handler, while the
// devices still read the key. Its text-input requests are applied on the window thread.
TEST_F(WindowTest, TextEntryHookTakesEventsBeforeTheHandler) {
    auto devices = std::make_shared<InputDevices>();
    window_->PumpEvents(0);
    window_->AttachInput(devices);
    std::vector<std::string> seen;
    // The hook sees each key and text event and returns true to swallow it: text and Left are
    // swallowed, while Z passes on to the handler.
    SetTextEntryHook(window_->NativeHandle(), [&seen](const TextEntryEvent& e) {
        seen.push_back(e.kind == TextEntryEvent::Kind::Text ? "text " + e.text : "key");
        return e.kind == TextEntryEvent::Kind::Text || e.key == TextKey::Left;
    });
    for (SDL_Scancode code : {SDL_SCANCODE_LEFT, SDL_SCANCODE_Z}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = code;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    std::strcpy(t.text.text, "z");
    ASSERT_EQ(SDL_PushEvent(&t), 1);
    events_.clear();
    window_->PumpEvents(0);
    EXPECT_EQ(seen, (std::vector<std::string>{"key", "key", "text z"}));
    // Only the Z key-down reaches the handler, with dik 0x2C.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].dik, 0x2C);
    KeyBuffer keys{};
    devices->ReadKeys(&keys);
    EXPECT_NE(keys[0xCB], 0);  // Left, swallowed, is still down for the devices

    // The request comes from another thread and takes effect only at the next pump.
    std::thread([&] { RequestTextInput(window_->NativeHandle(), true, 0, 0, 1280, 720); }).join();
    window_->PumpEvents(0);
    EXPECT_TRUE(SDL_IsTextInputActive());
    RequestTextInput(window_->NativeHandle(), false, 0, 0, 0, 0);
    window_->PumpEvents(0);
    EXPECT_FALSE(SDL_IsTextInputActive());
    SDL_StartTextInput();  // as SDL starts
    // Hook and devices are removed before the fixture's window is destroyed.
    SetTextEntryHook(window_->NativeHandle(), nullptr);
    window_->AttachInput(nullptr);
}

TEST(MessageBox, SinkAndStderrWithoutDisplay) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::vector<MessageBoxRequest> seen;
    // While a sink is set, ShowMessageBox hands it the request with its fields as passed.
    SetMessageBoxSink([&](const MessageBoxRequest& r) { seen.push_back(r); });
    ShowMessageBox({MessageBoxIcon::Error, "Error", "second", false});
    // An empty sink clears it for the rest of the suite.
    SetMessageBoxSink({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_EQ(seen[0].text, "second");
    EXPECT_FALSE(seen[0].owned);

    if (HasDisplay()) GTEST_SKIP() << "a real box would wait for a click";
    ::testing::internal::CaptureStderr();
    ShowMessageBox({MessageBoxIcon::Warning, "warning", "line one\nline two", false});
    // Without a display, the box is written to stderr as caption, colon, space, text and a
    // newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: line one\nline two\n");
}

}  // namespace
}  // namespace platform
