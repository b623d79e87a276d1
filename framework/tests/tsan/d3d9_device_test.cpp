/*
 * Tests D3D9Device's creation parameters, creation failures, the current-device pointer, the
 * shader-model warning, restore callbacks and mode changes split between a window thread and a GL
 * thread. FakeWindow records each SetWindowed or SetFullScreen request with the thread it ran on,
 * and holds posted tasks until RunPosted. The fixture builds devices over the recording back end
 * through Maker, which keeps the newest recorder in recorder_ so tests can count Reset calls.
 * Watch logs lost and reset callbacks under a mutex so tests can check their order and thread.
 * Assigning windowThread decides which thread IsWindowThread reports as the window thread.
 */
#include "framework/d3d9_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/recording/recording_device.h"
#include "platform/window/tests/null_window.h"

namespace ZQ4 {
namespace {

using platform::DisplayMode;

// A window that records what the device asks of it; posted work waits for RunPosted.
class FakeWindow final : public platform::testing::NullWindow {
public:
    // Returned by GetDisplayModes; empty unless a test fills it, and ChangeModeRules uses it to
    // decide which full-screen sizes are accepted.
    std::vector<DisplayMode> modes;
    // Returned by GetDesktopMode; a test zeroes it so creation fails, and
    // CreationPresentParameters expects GetDisplayMode to report its 1920 width.
    DisplayMode desktop{1920, 1080, 60, 32};
    // Reported by both GetClientSize and GetDrawableSize; a zero width or height in CreateDevice
    // falls back to these, giving 1280x720.
    int clientW = 1280, clientH = 720;
    // When true, window requests are still recorded but report failure.
    bool refuse = false;
    // IsWindowThread compares against this; it starts as the constructing thread, and tests
    // reassign it from another thread so the test thread stops counting as the window thread.
    std::thread::id windowThread = std::this_thread::get_id();

    // One window request: "windowed" or "full", the requested size, and the thread that made it.
    struct Op {
        std::string what;
        int w, h;
        std::thread::id thread;
    };
    // Returns a copy taken under the lock, so a test can inspect it while another thread keeps
    // recording.
    std::vector<Op> Ops() {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    // Tasks posted but not yet run, which shows whether window work was queued instead of done.
    std::size_t PostedCount() {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }
    // Swaps the queue out under the lock and runs the tasks after releasing it, so a task that
    // records an op or posts again does not block on mutex_; tasks posted during the run wait for
    // the next call.
    void RunPosted() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(posted_);
        }
        for (auto& t : tasks) t();
    }

    // The window itself serves as the native handle, so hDeviceWindow can be compared with
    // NativeHandle().
    void* NativeHandle() const override { return const_cast<FakeWindow*>(this); }
    bool IsWindowThread() const override { return std::this_thread::get_id() == windowThread; }
    void GetClientSize(int* w, int* h) const override { *w = clientW, *h = clientH; }
    void GetDrawableSize(int* w, int* h) const override { *w = clientW, *h = clientH; }
    DisplayMode GetDesktopMode() const override { return desktop; }
    std::vector<DisplayMode> GetDisplayModes() const override { return modes; }
    // Both mode requests go through Record, so they are logged even when refused.
    bool SetWindowed(int w, int h) override { return Record("windowed", w, h); }
    bool SetFullScreen(const DisplayMode& m) override { return Record("full", m.width, m.height); }
    // Only queues; nothing runs until RunPosted, which lets tests prove the caller did not wait
    // for the window thread.
    void Post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }

private:
    // Logs the request with the calling thread and succeeds unless refuse is set.
    bool Record(const char* what, int w, int h) {
        std::lock_guard lock(mutex_);
        ops_.push_back({what, w, h, std::this_thread::get_id()});
        return !refuse;
    }
    // Guards ops_ and posted_, which the window, game and test threads all touch.
    std::mutex mutex_;
    std::vector<Op> ops_;
    std::vector<std::function<void()>> posted_;
};

class D3D9DeviceTest : public ::testing::Test {
protected:
    // Tests install sinks that capture locals, so the sink is cleared before those locals go away.
    void TearDown() override { platform::SetMessageBoxSink({}); }

    // The recording back end; caps as given.
    DeviceMaker Maker(gfx::D3DCAPS9 caps = {}) {
        // Each call makes a fresh recording device, applies the caps and overwrites recorder_, so
        // recorder_ follows the latest device, including one remade by SendCommand(0); the handle
        // and error arguments are ignored.
        return [this, caps](void*, const gfx::D3DPRESENT_PARAMETERS& params, std::string*) {
            auto made = gfx::recording::CreateDevice(params);
            made.recorder->SetCaps(caps);
            recorder_ = made.recorder;
            return made.device;
        };
    }

    // Creates a 1280x720 vsync device on window_ unless another window is given, then clears the
    // recorder so call counts start at zero.
    std::shared_ptr<D3D9Device> Make(FakeWindow* window = nullptr) {
        auto device = D3D9Device::Create(Maker());
        EXPECT_TRUE(device->CreateDevice(window ? window : &window_, 1280, 720, true));
        recorder_->Clear();
        return device;
    }

    // Appends to log_ from the callbacks (any thread), noting where they ran.
    std::shared_ptr<RestoreCallback> Watch(D3D9Device& device, const std::string& name) {
        // The returned handle keeps the registration; the callback test shows it stays listed
        // while any copy of the handle lives.
        return device.AddRestoreCallback(
            [this, name] { Log("lost " + name); },
            [this, name] { Log("reset " + name); });
    }
    // Notes the running thread alongside each entry so tests can check where callbacks ran.
    void Log(std::string s) {
        std::lock_guard lock(logMutex_);
        log_.push_back(std::move(s));
        logThreads_.push_back(std::this_thread::get_id());
    }
    // Hands back the entries and clears the thread list under the lock.
    std::vector<std::string> TakeLog() {
        std::lock_guard lock(logMutex_);
        logThreads_.clear();
        return std::move(log_);
    }

    FakeWindow window_;
    // Recorder of the most recently made device, set by Maker.
    std::shared_ptr<gfx::recording::Recorder> recorder_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::vector<std::thread::id> logThreads_;
};

// Zero in either width or height makes both come from the client size, so {0, 600} and {640, 0}
// give 1280x720.
TEST_F(D3D9DeviceTest, CreationPresentParameters) {
    struct Case {
        int w, h;
        bool vsync;
        std::uint32_t wantW, wantH, interval;
    } cases[] = {
        {1280, 720, true, 1280, 720, gfx::D3DPRESENT_INTERVAL_ONE},
        {800, 600, false, 800, 600, gfx::D3DPRESENT_INTERVAL_IMMEDIATE},
        {0, 600, true, 1280, 720, gfx::D3DPRESENT_INTERVAL_ONE},  // either 0: the client size
        {640, 0, true, 1280, 720, gfx::D3DPRESENT_INTERVAL_ONE},
    };
    for (const Case& c : cases) {
        auto device = D3D9Device::Create(Maker());
        ASSERT_TRUE(device->CreateDevice(&window_, c.w, c.h, c.vsync));
        gfx::D3DPRESENT_PARAMETERS p = device->GetPresentParameters();
        EXPECT_EQ(p.BackBufferWidth, c.wantW);
        EXPECT_EQ(p.BackBufferHeight, c.wantH);
        EXPECT_EQ(p.PresentationInterval, c.interval);
        // These fields do not depend on the request: X8R8G8B8 back buffer, one buffer, discard
        // swap, windowed, D24S8 depth.
        EXPECT_EQ(p.BackBufferFormat, gfx::D3DFMT_X8R8G8B8);
        EXPECT_EQ(p.BackBufferCount, 1u);
        EXPECT_EQ(p.SwapEffect, gfx::D3DSWAPEFFECT_DISCARD);
        EXPECT_EQ(p.hDeviceWindow, window_.NativeHandle());
        EXPECT_EQ(p.Windowed, 1);
        EXPECT_EQ(p.EnableAutoDepthStencil, 1);
        EXPECT_EQ(p.AutoDepthStencilFormat, gfx::D3DFMT_D24S8);
        EXPECT_EQ(p.Flags, gfx::D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL);
        EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
        // Right after creation the pending parameters match the current ones.
        EXPECT_EQ(device->GetPendingParameters().BackBufferWidth, c.wantW);
        EXPECT_EQ(device->GetDisplayMode().Width, 1920u);
        EXPECT_EQ(device->IsVSync(), c.vsync);
    }
}

TEST_F(D3D9DeviceTest, CreationFailuresAndTheCurrentDevice) {
    std::vector<std::string> boxes;
    platform::SetMessageBoxSink([&](const platform::MessageBoxRequest& r) { boxes.push_back(r.caption); });
    // A maker that fails with an error text: creation fails, one "warning" box appears and no
    // current device is set.
    DeviceMaker noGL = [](void*, const gfx::D3DPRESENT_PARAMETERS&, std::string* error) {
        *error = "no GL";
        return std::shared_ptr<gfx::Device>();
    };
    EXPECT_FALSE(D3D9Device::Create(noGL)->CreateDevice(&window_, 1280, 720, true));
    EXPECT_EQ(CurrentDevice(), nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{"warning"});  // this environment cannot draw

    // A zeroed desktop mode makes creation fail even with a working maker.
    window_.desktop = {};  // the display mode cannot be read
    EXPECT_FALSE(D3D9Device::Create(Maker())->CreateDevice(&window_, 1280, 720, true));
    window_.desktop = {1920, 1080, 60, 32};

    // InitGraphics with a failing maker leaves GetDevice empty.
    EXPECT_FALSE(InitGraphics(&window_, 1280, 720, true, noGL));
    EXPECT_EQ(GetDevice(), nullptr);

    // The first device made becomes current and stays so; destroying it clears the pointer instead
    // of passing it to the second.
    auto first = Make();
    auto second = Make();
    EXPECT_EQ(CurrentDevice(), first.get());
    first.reset();
    EXPECT_EQ(CurrentDevice(), nullptr);  // not handed on to the second
}

TEST_F(D3D9DeviceTest, ShaderModelWarningOnceAndTheDeviceStillComes) {
    std::vector<platform::MessageBoxRequest> boxes;
    platform::SetMessageBoxSink([&](const platform::MessageBoxRequest& r) { boxes.push_back(r); });

    // Default caps raise no box.
    gfx::D3DCAPS9 good;
    auto ok = D3D9Device::Create(Maker(good));
    ASSERT_TRUE(ok->CreateDevice(&window_, 1280, 720, true));
    EXPECT_TRUE(boxes.empty());

    // Each pair has one shader version under the requirement, the vertex side in the first and the
    // pixel side in the second; each gives exactly one owned warning box and still a working
    // device.
    for (auto caps : {std::pair{gfx::D3DVS_VERSION(1, 1), gfx::D3DPS_VERSION(2, 0)},
                      std::pair{gfx::D3DVS_VERSION(3, 0), gfx::D3DPS_VERSION(1, 4)}}) {
        boxes.clear();
        gfx::D3DCAPS9 weak;
        weak.VertexShaderVersion = caps.first;
        weak.PixelShaderVersion = caps.second;
        auto device = D3D9Device::Create(Maker(weak));
        ASSERT_TRUE(device->CreateDevice(&window_, 1280, 720, true));
        EXPECT_NE(device->GetD3DDevice(), nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "warning");
        EXPECT_EQ(boxes[0].text, "ご使用の環境では正常に描画ができません");
        EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::None);
        EXPECT_TRUE(boxes[0].owned);
    }
}

TEST_F(D3D9DeviceTest, RestoreCallbacksInRegistrationOrderAroundTheReset) {
    auto device = Make();
    auto a = Watch(*device, "a");
    auto b = Watch(*device, "b");
    // A null on-lost callback is allowed; only its reset runs.
    auto onlyReset = device->AddRestoreCallback(nullptr, [this] { Log("reset c"); });
    // A lost device: on-lost still sees it waiting for the reset, on-reset sees it working.
    gfx::HRESULT seenByLost = 0, seenByReset = 1;
    auto probe = device->AddRestoreCallback([&] { seenByLost = device->GetD3DDevice()->TestCooperativeLevel(); },
                                            [&] { seenByReset = device->GetD3DDevice()->TestCooperativeLevel(); });
    EXPECT_EQ(device->RestoreCallbackCount(), 4u);

    // After a simulated loss, ChangeMode to windowed 640x360 makes one Reset; every on-lost
    // callback runs in registration order before any on-reset.
    recorder_->SimulateDeviceLost();
    ASSERT_TRUE(device->ChangeMode(640, 360, false, true));
    EXPECT_EQ(seenByLost, gfx::D3DERR_DEVICENOTRESET);
    EXPECT_EQ(seenByReset, gfx::D3D_OK);
    EXPECT_EQ(recorder_->Count("Reset"), 1u);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"lost a", "lost b", "reset a", "reset b", "reset c"}));

    // Dropping the last handle unregisters b; a survives through aCopy, so the next Reset logs a
    // but not b.
    b.reset();  // the last copy: off the list
    auto aCopy = a;
    a.reset();  // a copy remains: still listed
    ASSERT_TRUE(device->Reset());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"lost a", "reset a", "reset c"}));
    aCopy.reset();
    onlyReset.reset();
    probe.reset();
    // Once every handle is gone, the list is empty.
    EXPECT_EQ(device->RestoreCallbackCount(), 0u);
}

// A restore-callback handle keeps the device alive after ShutdownGraphics; the weak pointer
// expires only when the handle is dropped.
TEST_F(D3D9DeviceTest, HandlesKeepTheDeviceAlive) {
    ASSERT_TRUE(InitGraphics(&window_, 1280, 720, true, Maker()));
    std::shared_ptr<RestoreCallback> handle = AddRestoreCallback([] {}, [] {});
    ASSERT_NE(handle, nullptr);
    std::weak_ptr<D3D9Device> weak = GetDevice();
    ShutdownGraphics();
    EXPECT_EQ(GetDevice(), nullptr);
    // With no global device, the free AddRestoreCallback returns null.
    EXPECT_EQ(AddRestoreCallback([] {}, [] {}), nullptr);
    EXPECT_FALSE(weak.expired());
    handle.reset();
    EXPECT_TRUE(weak.expired());
}

// Each case starts from a windowed 1280x720 device. For example, full screen 1024x768 matches the
// listed {1024, 768, 0} mode, yet the expected refresh is 60 and the swap effect COPY. The 800x600
// case is listed only at 75 Hz and 1600x900 only at 16 bits, so both fail with no reset and no
// window request.
TEST_F(D3D9DeviceTest, ChangeModeRules) {
    struct Case {
        const char* name;
        int w, h;
        bool full, vsync;
        bool result;
        std::size_t resets;
        std::uint32_t refresh;
        gfx::D3DSWAPEFFECT swap;
        const char* windowOp;  // what the window was asked, "" for nothing
    } cases[] = {
        {"full at the logical size", 1280, 720, true, true, true, 1, 60, gfx::D3DSWAPEFFECT_DISCARD, "full"},
        {"full, another height", 1920, 1080, true, true, true, 1, 60, gfx::D3DSWAPEFFECT_COPY, "full"},
        {"refresh rate not stated", 1024, 768, true, true, true, 1, 60, gfx::D3DSWAPEFFECT_COPY, "full"},
        {"only 75 Hz", 800, 600, true, true, false, 0, 0, gfx::D3DSWAPEFFECT_DISCARD, ""},
        {"only 16 bits", 1600, 900, true, true, false, 0, 0, gfx::D3DSWAPEFFECT_DISCARD, ""},
        {"no such size", 1366, 768, true, true, false, 0, 0, gfx::D3DSWAPEFFECT_DISCARD, ""},
        {"same mode", 1280, 720, false, true, true, 0, 0, gfx::D3DSWAPEFFECT_DISCARD, ""},
        {"vsync alone", 1280, 720, false, false, true, 0, 0, gfx::D3DSWAPEFFECT_DISCARD, ""},
        {"windowed, new size", 640, 360, false, true, true, 1, 0, gfx::D3DSWAPEFFECT_DISCARD, "windowed"},
        {"zero size", 0, 720, false, true, false, 0, 0, gfx::D3DSWAPEFFECT_DISCARD, ""},
    };
    // A new window each time, so earlier requests do not show up in Ops.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        window.modes = {
            {1280, 720, 60, 32}, {1920, 1080, 60, 32}, {1920, 1080, 0, 32}, {1024, 768, 0, 32},
            {800, 600, 75, 32},  {1600, 900, 60, 16},
        };
        auto device = Make(&window);
        gfx::D3DPRESENT_PARAMETERS before = device->GetPresentParameters();
        EXPECT_EQ(device->ChangeMode(c.w, c.h, c.full, c.vsync), c.result);
        EXPECT_EQ(recorder_->Count("Reset"), c.resets);
        gfx::D3DPRESENT_PARAMETERS now = device->GetPresentParameters();
        auto ops = window.Ops();
        // A non-empty windowOp means exactly one request at the requested size.
        if (*c.windowOp) {
            ASSERT_EQ(ops.size(), 1u);
            EXPECT_EQ(ops[0].what, c.windowOp);
            EXPECT_EQ(ops[0].w, c.w);
            EXPECT_EQ(ops[0].h, c.h);
        } else {
            EXPECT_TRUE(ops.empty());
        }
        // Without a reset the parameters stay as before, even the interval when only vsync
        // changed.
        if (c.resets == 0) {
            EXPECT_EQ(now.BackBufferWidth, before.BackBufferWidth);
            EXPECT_EQ(now.Windowed, before.Windowed);
            EXPECT_EQ(now.PresentationInterval, before.PresentationInterval);  // vsync alone waits
            continue;
        }
        EXPECT_EQ(now.BackBufferWidth, static_cast<std::uint32_t>(c.w));
        EXPECT_EQ(now.BackBufferHeight, static_cast<std::uint32_t>(c.h));
        EXPECT_EQ(now.Windowed, c.full ? 0 : 1);
        EXPECT_EQ(now.FullScreen_RefreshRateInHz, c.refresh);
        EXPECT_EQ(now.SwapEffect, c.swap);
        EXPECT_EQ(now.BackBufferFormat, gfx::D3DFMT_X8R8G8B8);
    }

    // The pending parameters carry a vsync change that made no reset.
    auto device = Make();
    // A vsync-only change succeeds without a reset and shows up only in the pending parameters;
    // IsVSync still reports the current value.
    EXPECT_TRUE(device->ChangeMode(1280, 720, false, false));
    EXPECT_EQ(device->GetPendingParameters().PresentationInterval, gfx::D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_TRUE(device->IsVSync());

    // A window that refuses full screen: nothing changes.
    window_.modes = {{1280, 720, 60, 32}};
    // The window refuses full screen: ChangeMode fails, no Reset is made and the device stays
    // windowed.
    window_.refuse = true;
    EXPECT_FALSE(device->ChangeMode(1280, 720, true, true));
    EXPECT_EQ(recorder_->Count("Reset"), 0u);
    EXPECT_TRUE(device->IsWindowed());
}

// The window thread asks; the call returns at once with the new mode current, and the device part
// (callbacks in order) runs on the GL thread at its next ServiceCommands or BeginScene.
TEST_F(D3D9DeviceTest, RequestsFromTheWindowThreadRunOnTheGLThreadLater) {
    window_.modes = {{1920, 1080, 60, 32}};
    auto device = Make();  // this thread is the GL thread
    auto a = Watch(*device, "a");
    auto b = Watch(*device, "b");

    // Runs the call on a new thread that becomes the window thread, waits up to 10 seconds for its
    // result, then makes the test thread the window thread again.
    auto onWindowThread = [&](std::function<bool()> call) {
        std::promise<bool> result;
        std::thread w([&] {
            window_.windowThread = std::this_thread::get_id();
            result.set_value(call());
        });
        auto future = result.get_future();
        // The GL thread does nothing meanwhile; a call that waited for it would never return.
        bool returned = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        w.join();
        window_.windowThread = std::this_thread::get_id();
        return returned && future.get();
    };

    // The window part runs on the window thread at once and IsWindowed changes, but no callback or
    // Reset happens yet.
    ASSERT_TRUE(onWindowThread([&] { return device->ChangeMode(1920, 1080, true, true); }));
    EXPECT_FALSE(device->IsWindowed());  // visible at once
    auto ops = window_.Ops();
    ASSERT_EQ(ops.size(), 1u);  // the window part ran on the window thread
    EXPECT_EQ(ops[0].what, "full");
    EXPECT_NE(ops[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(recorder_->Count("Reset"), 0u);

    // A Reset asked from the window thread also just returns and is queued.
    ASSERT_TRUE(onWindowThread([&] { return device->Reset(); }));
    EXPECT_TRUE(TakeLog().empty());

    auto gfxDevice = device->GetD3DDevice();
    // BeginScene on the GL thread runs the queued work: the two requests merge into one Reset, and
    // every callback runs on this thread.
    ASSERT_EQ(gfxDevice->BeginScene(), gfx::D3D_OK);  // the next frame
    // Both requests came before the GL thread got to them: one reset, to the latest parameters.
    EXPECT_EQ(recorder_->Count("Reset"), 1u);
    {
        std::lock_guard lock(logMutex_);
        for (auto id : logThreads_) EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"lost a", "lost b", "reset a", "reset b"}));
    EXPECT_EQ(gfxDevice->EndScene(), gfx::D3D_OK);
    // Nothing is queued, so the Reset count stays at one.
    device->ServiceCommands();  // nothing left
    EXPECT_EQ(recorder_->Count("Reset"), 1u);
}

// The game thread (GL thread) asks: the device part runs at once, the window part is posted to the
// window thread and not waited for.
TEST_F(D3D9DeviceTest, RequestsFromTheGLThreadPostTheWindowPart) {
    window_.modes = {{1920, 1080, 60, 32}};
    auto device = Make();
    auto a = Watch(*device, "a");
    bool resetSawFullScreen = false;
    auto probe = device->AddRestoreCallback(nullptr, [&] { resetSawFullScreen = !device->IsWindowed(); });
    // The window thread becomes one that has already ended, so anything waiting on it would hang.
    std::thread other([&] { window_.windowThread = std::this_thread::get_id(); });
    other.join();  // the window thread is elsewhere (and gone: nothing may wait for it)

    // From the GL thread the Reset runs at once; the reset callback already sees full screen, so
    // the windowed flag changes before the callbacks.
    ASSERT_TRUE(device->ChangeMode(1920, 1080, true, true));
    EXPECT_EQ(recorder_->Count("Reset"), 1u);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"lost a", "reset a"}));
    EXPECT_TRUE(resetSawFullScreen);
    probe.reset();
    // The window part is posted, not run, until RunPosted.
    EXPECT_TRUE(window_.Ops().empty());
    EXPECT_EQ(window_.PostedCount(), 1u);
    window_.RunPosted();
    ASSERT_EQ(window_.Ops().size(), 1u);
    EXPECT_EQ(window_.Ops()[0].what, "full");

    // Going back to windowed posts a second request at 1280x720.
    ASSERT_TRUE(device->ChangeMode(1280, 720, false, true));
    window_.RunPosted();
    ASSERT_EQ(window_.Ops().size(), 2u);
    EXPECT_EQ(window_.Ops()[1].what, "windowed");
    EXPECT_EQ(window_.Ops()[1].w, 1280);
}

// Alt+Enter held down while the game renders: the window thread toggles, the game thread draws
// frames; nobody waits for the other, every window part runs, and resets that pile up between
// frames are merged, the last one made with the last parameters.
TEST_F(D3D9DeviceTest, TogglingWhileRenderingNeverWaits) {
    window_.modes = {{1920, 1080, 60, 32}};
    auto device = Make();
    auto gl = device->GetD3DDevice();
    std::atomic<int> lost{0}, reset{0};
    auto watch = device->AddRestoreCallback([&] { lost++; }, [&] { reset++; });
    // The test thread releases the context so the game thread can acquire it.
    gl->ReleaseContext();

    constexpr int kToggles = 200;
    std::atomic<bool> done{false};
    std::thread game([&] {
        gl->AcquireContext();
        int frames = 0;
        // Keeps drawing until the toggling ends and at least 10 frames are done.
        while (!done.load() || frames < 10) {
            device->ServiceCommands();
            EXPECT_EQ(gl->BeginScene(), gfx::D3D_OK);
            EXPECT_EQ(gl->EndScene(), gfx::D3D_OK);
            EXPECT_EQ(gl->Present(), gfx::D3D_OK);
            ++frames;
        }
        // One last service picks up any request made after the final frame.
        device->ServiceCommands();
        gl->ReleaseContext();
    });
    std::thread windowThread([&] {
        window_.windowThread = std::this_thread::get_id();
        // Even toggles ask for full screen 1920x1080 and odd ones for windowed 1280x720;
        // IsWindowed follows each call immediately.
        for (int i = 0; i < kToggles; ++i) {
            bool full = (i % 2) == 0;
            EXPECT_TRUE(device->ChangeMode(full ? 1920 : 1280, full ? 1080 : 720, full, true));
            EXPECT_EQ(device->IsWindowed(), !full);
        }
        done = true;
    });
    windowThread.join();
    game.join();
    gl->AcquireContext();
    window_.windowThread = std::this_thread::get_id();

    // Resets merge between frames, so there are between 1 and 200, and each ran exactly one lost
    // and one reset callback.
    const std::size_t resets = recorder_->Count("Reset");
    EXPECT_GE(resets, 1u);
    EXPECT_LE(resets, static_cast<std::size_t>(kToggles));
    EXPECT_EQ(lost.load(), static_cast<int>(resets));
    EXPECT_EQ(reset.load(), static_cast<int>(resets));
    // Every toggle still made its own window request.
    EXPECT_EQ(window_.Ops().size(), static_cast<std::size_t>(kToggles));
    EXPECT_TRUE(device->IsWindowed());  // an even number of toggles
    // The last Reset must carry the arguments of the final request, windowed 1280x720.
    std::vector<std::int64_t> last;
    for (const auto& call : recorder_->Calls())
        if (call.name == "Reset") last = call.args;
    EXPECT_EQ(last, (std::vector<std::int64_t>{1280, 720, 1, 1}));
}

// After a loss, SendCommand(2) reports DEVICELOST, then DEVICENOTRESET, and D3D_OK once Reset
// succeeds.
TEST_F(D3D9DeviceTest, LostDeviceIsPolledBeforeTheReset) {
    auto device = Make();
    recorder_->SimulateDeviceLost();
    EXPECT_EQ(device->SendCommand(2), gfx::D3DERR_DEVICELOST);
    EXPECT_EQ(device->SendCommand(2), gfx::D3DERR_DEVICENOTRESET);
    EXPECT_TRUE(device->Reset());
    EXPECT_EQ(device->SendCommand(2), gfx::D3D_OK);
}

// Unhandled codes return 0; 0 returns 1 whether the device exists or is remade; 3 makes one Reset;
// 7 one Present; 1 drops the device, after which 2 reports an internal error.
TEST_F(D3D9DeviceTest, DeviceCommands) {
    auto device = Make();
    for (int unused : {4, 5, 6, 8, -1}) EXPECT_EQ(device->SendCommand(unused), 0) << unused;
    EXPECT_EQ(device->SendCommand(0), 1);  // already there
    EXPECT_EQ(device->SendCommand(3), 1);
    EXPECT_EQ(recorder_->Count("Reset"), 1u);
    EXPECT_EQ(device->SendCommand(7), gfx::D3D_OK);
    EXPECT_EQ(recorder_->PresentCount(), 1u);
    EXPECT_EQ(device->SendCommand(1), 0);
    EXPECT_EQ(device->GetD3DDevice(), nullptr);
    EXPECT_EQ(device->SendCommand(2), gfx::D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(device->SendCommand(0), 1);  // made again
    EXPECT_NE(device->GetD3DDevice(), nullptr);

    auto windowless = D3D9Device::Create(Maker());
    // A device that was never created on a window answers 0.
    EXPECT_EQ(windowless->SendCommand(2), 0);
}

}  // namespace
}  // namespace ZQ4

namespace ZQ4 {
namespace {

// The real main window (headless) with the recording device: the start-up hand-over, then the game
// thread changes the mode and the window follows at the window thread's next pump.
TEST(D3D9DeviceWindow, TheMainWindowFollowsModeChanges) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Runs headless and hidden; setenv with overwrite 0 keeps a video driver already set in the
    // environment.
    platform::WindowOptions options;
    options.visible = false;
    std::string error;
    auto window = platform::CreateMainWindow(options, &error);
    ASSERT_NE(window, nullptr) << error;
    auto device = D3D9Device::Create([](void*, const gfx::D3DPRESENT_PARAMETERS& params, std::string*) {
        return gfx::recording::CreateDevice(params).device;
    });
    // A zero size takes the client size, giving a 1280-wide back buffer.
    ASSERT_TRUE(device->CreateDevice(window.get(), 0, 0, true));
    EXPECT_EQ(device->GetPresentParameters().BackBufferWidth, 1280u);

    // Start-up: the window thread is the GL thread.
    ASSERT_TRUE(device->ChangeMode(640, 360, false, true));
    // At start-up this thread is both window and GL thread, so the window is resized before
    // ChangeMode returns.
    int w = 0, h = 0;
    window->GetClientSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    platform::DisplayMode desktop = window->GetDesktopMode();
    // Full screen at the desktop size takes effect at once as well.
    ASSERT_TRUE(device->ChangeMode(desktop.width, desktop.height, true, true));
    EXPECT_TRUE(window->IsFullScreen());

    // Running: the game thread owns the context and asks for windowed 1280x720.
    auto gl = device->GetD3DDevice();
    // The context moves to the game thread, which then owns the GL side.
    gl->ReleaseContext();
    std::thread game([&] {
        gl->AcquireContext();
        EXPECT_TRUE(device->ChangeMode(1280, 720, false, true));
        EXPECT_TRUE(device->IsWindowed());
        gl->ReleaseContext();
    });
    game.join();
    // From the game thread the window part is only posted, so the window stays full screen until
    // the next PumpEvents.
    EXPECT_TRUE(window->IsFullScreen());  // posted, not yet pumped
    window->PumpEvents(0);
    EXPECT_FALSE(window->IsFullScreen());
    window->GetClientSize(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // Takes the context back on this thread now the game thread has released it.
    gl->AcquireContext();
}

}  // namespace
}  // namespace ZQ4
