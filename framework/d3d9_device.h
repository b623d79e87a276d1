// The program's one graphics device: creation for the main window, resets with the lost/reset
// callbacks of default-pool owners, and window-mode changes.
//
// Threads: the device is created on the window thread during start-up. Reset and ChangeMode may
// be called from the window thread or the game thread (the GL thread after start-up) and never
// wait for the other thread: the window part (size, full screen) runs on the window thread, at
// once or posted; the device part runs on the GL thread, at once or at the next
// ServiceCommands / BeginScene. The new present parameters are current as soon as the call returns.
// AddRestoreCallback and releasing its handle: any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/window/window.h"

namespace ZQ4 {

// A pair of callbacks run before (on-lost) and after (on-reset) every reset, on the GL thread, in
// registration order, with the restore list locked: they may draw and create, but must not
// register or release callbacks. Either may be empty.
struct RestoreCallback {
    std::function<void()> onLost;
    std::function<void()> onReset;
};

// Makes the graphics device for a native window: the GL back end in the program, the recording
// back end in tests. The calling thread becomes the GL thread.
using DeviceMaker = std::function<std::shared_ptr<gfx::Device>(
    void* nativeWindow, const gfx::D3DPRESENT_PARAMETERS& params, std::string* error)>;
DeviceMaker GLDeviceMaker();

class D3D9Device : public std::enable_shared_from_this<D3D9Device> {
public:
    static std::shared_ptr<D3D9Device> Create(DeviceMaker maker = GLDeviceMaker());
    ~D3D9Device();
    D3D9Device(const D3D9Device&) = delete;
    D3D9Device& operator=(const D3D9Device&) = delete;

    // Window thread. Width or height 0: the window's client size. Shows the "warning" box when the
    // device cannot be made or cannot run the 2.0 shaders (then it is used all the same).
    bool CreateDevice(platform::Window* window, int width, int height, bool vsync);

    // Releasing the last copy of the handle takes the pair off the list; the device lives at least
    // as long as any handle.
    std::shared_ptr<RestoreCallback> AddRestoreCallback(std::function<void()> onLost, std::function<void()> onReset);

    // Reset with the current parameters (after a failed Present).
    bool Reset();
    // Window mode or size. Full screen needs a display mode of that size at 60 Hz and 32 bits;
    // without one nothing changes and the result is false. Only vsync changed: true, no reset.
    bool ChangeMode(int width, int height, bool fullScreen, bool vsync);
    // Device commands by number: 0 create, 1 release, 2 test cooperative level, 3 reset with
    // the pending parameters, 7 present; 4-6 and others do nothing and answer 0. 0 without a window.
    int SendCommand(int command);
    // GL thread: runs the device part of resets and mode changes asked for from other threads.
    void ServiceCommands();

    std::shared_ptr<gfx::Device> GetD3DDevice() const;
    gfx::D3DPRESENT_PARAMETERS GetPresentParameters() const;
    gfx::D3DPRESENT_PARAMETERS GetPendingParameters() const;
    gfx::D3DDISPLAYMODE GetDisplayMode() const;
    bool IsWindowed() const;
    bool IsVSync() const;
    platform::Window* GetWindow() const { return window_; }
    std::size_t RestoreCallbackCount() const;

private:
    explicit D3D9Device(DeviceMaker maker) : maker_(std::move(maker)) {}
    // Fills *pending from the current parameters for the mode; false when full screen has no mode.
    bool BuildPresentParameters(int width, int height, bool fullScreen, bool vsync,
                                gfx::D3DPRESENT_PARAMETERS* pending, platform::DisplayMode* fullScreenMode);
    bool ResetDevice(const gfx::D3DPRESENT_PARAMETERS& params, const platform::DisplayMode& fullScreenMode);
    void RunLost();
    void RunReset();

    DeviceMaker maker_;
    platform::Window* window_ = nullptr;
    std::thread::id windowThread_;
    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<void> restoreHook_;  // the gfx device calls RunLost/RunReset through it

    mutable std::mutex restoreMutex_;
    std::vector<RestoreCallback*> restoreList_;

    std::mutex modeMutex_;  // one mode change or reset decided at a time
    mutable std::mutex paramsMutex_;
    gfx::D3DDISPLAYMODE displayMode_;
    gfx::D3DPRESENT_PARAMETERS current_;
    gfx::D3DPRESENT_PARAMETERS pending_;
    int rememberedWidth_ = 0;
    int rememberedHeight_ = 0;
    bool createVsync_ = true;
};

extern std::shared_ptr<D3D9Device> g_Device;

// The first device created while it lives (the act library's graphics back end reads it).
D3D9Device* CurrentDevice();

// Start-up, on the window thread (the GL thread until the hand-over): the device for the window,
// then g_ResourceFactory bound to it, then g_DeviceContext. False (and no g_Device) when any of
// them cannot be made.
bool InitGraphics(platform::Window* window, int width, int height, bool vsync = true,
                  DeviceMaker maker = GLDeviceMaker());
// Shutdown: device context, resource factory, then the device.
void ShutdownGraphics();
std::shared_ptr<D3D9Device> GetDevice();
// Registers with g_Device; empty when there is no device.
std::shared_ptr<RestoreCallback> AddRestoreCallback(std::function<void()> onLost, std::function<void()> onReset);

}  // namespace ZQ4
