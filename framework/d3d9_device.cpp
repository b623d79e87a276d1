// The graphics device of the main window: creation, restore callbacks, resets and mode changes.
#include "framework/d3d9_device.h"

#include <algorithm>
#include <atomic>

#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/clock/clock.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/log/log.h"

namespace ZQ4 {

// Process-wide device: InitGraphics replaces it and ShutdownGraphics releases it, while
// AddRestoreCallback and GetDevice read it.
std::shared_ptr<D3D9Device> g_Device;

namespace {

// The first device to finish CreateDevice claims this by compare-exchange from null; later devices
// leave it as it is.
std::atomic<D3D9Device*> g_currentDevice{nullptr};

std::uint32_t Interval(bool vsync) {
    return vsync ? gfx::D3DPRESENT_INTERVAL_ONE : gfx::D3DPRESENT_INTERVAL_IMMEDIATE;
}

}  // namespace

// Wraps the GL back end's device creation with default options; the window handle is passed as the
// parameters' hDeviceWindow.
DeviceMaker GLDeviceMaker() {
    return [](void* nativeWindow, const gfx::D3DPRESENT_PARAMETERS& params, std::string* error) {
        return gfx::gl::CreateDevice(nativeWindow, params, gfx::DeviceOptions{}, error);
    };
}

// Owned by a shared_ptr from the start, since AddRestoreCallback calls shared_from_this.
std::shared_ptr<D3D9Device> D3D9Device::Create(DeviceMaker maker) {
    return std::shared_ptr<D3D9Device>(new D3D9Device(std::move(maker)));
}

// Clears the current-device pointer only if it still names this device. The restore hook, whose
// callbacks capture this, is released before the device.
D3D9Device::~D3D9Device() {
    D3D9Device* self = this;
    g_currentDevice.compare_exchange_strong(self, nullptr);
    restoreHook_.reset();
    device_.reset();
}

bool D3D9Device::CreateDevice(platform::Window* window, int width, int height, bool vsync) {
    gfx::D3DDISPLAYMODE display;
    if (window != nullptr) {
        platform::DisplayMode desktop = window->GetDesktopMode();
        if (desktop.width <= 0 || desktop.height <= 0) {
            platform::log::Write("graphics: the display mode cannot be read");
            return false;
        }
        display.Width = static_cast<std::uint32_t>(desktop.width);
        display.Height = static_cast<std::uint32_t>(desktop.height);
        display.RefreshRate = static_cast<std::uint32_t>(desktop.refreshHz);
        display.Format = gfx::D3DFMT_X8R8G8B8;
    }

    // A zero side takes the whole client size, so asking for 0x0 on a 1280x720 client gives
    // 1280x720; without a window, or with a negative side, creation fails.
    int w = width, h = height;
    if ((w == 0 || h == 0) && window != nullptr) window->GetClientSize(&w, &h);
    if (w <= 0 || h <= 0) {
        platform::log::Write("graphics: no back-buffer size (%dx%d)", width, height);
        return false;
    }

    gfx::D3DPRESENT_PARAMETERS params;
    params.BackBufferWidth = static_cast<std::uint32_t>(w);
    params.BackBufferHeight = static_cast<std::uint32_t>(h);
    params.BackBufferFormat = display.Format;
    params.BackBufferCount = 1;
    params.MultiSampleType = gfx::D3DMULTISAMPLE_NONE;
    params.SwapEffect = gfx::D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = window != nullptr ? window->NativeHandle() : nullptr;
    params.Windowed = 1;
    params.EnableAutoDepthStencil = 1;
    params.AutoDepthStencilFormat = gfx::D3DFMT_D24S8;
    params.Flags = gfx::D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    params.FullScreen_RefreshRateInHz = 0;
    params.PresentationInterval = Interval(vsync);

    std::string error;
    // No maker counts as no device and goes through the same warning and log below.
    std::shared_ptr<gfx::Device> device = maker_ ? maker_(params.hDeviceWindow, params, &error) : nullptr;

    // The built-in shaders need what shader model 2.0 offered. The GL back end reports its GL
    // version and extensions as these caps, and makes no device at all below OpenGL 3.3 core with
    // clip control. Either way this environment cannot draw properly: warn the player once in a
    // message box; a device that was made is used all the same.
    gfx::D3DCAPS9 caps;
    // A device whose GetDeviceCaps call fails is used without the warning.
    if (!device || (gfx::Succeeded(device->GetDeviceCaps(&caps)) &&
                    (caps.VertexShaderVersion < gfx::D3DVS_VERSION(2, 0) ||
                     caps.PixelShaderVersion < gfx::D3DPS_VERSION(2, 0)))) {
        platform::ShowMessageBox(
            {platform::MessageBoxIcon::None, "warning",
             "\xE3\x81\x94\xE4\xBD\xBF\xE7\x94\xA8\xE3\x81\xAE\xE7\x92\xB0\xE5\xA2\x83\xE3\x81\xA7\xE3\x81\xAF"
             "\xE6\xAD\xA3\xE5\xB8\xB8\xE3\x81\xAB\xE6\x8F\x8F\xE7\x94\xBB\xE3\x81\x8C\xE3\x81\xA7\xE3\x81\x8D"
             "\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93",  // ご使用の環境では正常に描画ができません
             true},
            window);
    }
    if (!device) {
        platform::log::Write("graphics: no device: %s", error.c_str());
        return false;
    }

    // These are set only once a device exists, so a failed attempt leaves the previous window,
    // sizes and parameters in place.
    window_ = window;
    windowThread_ = std::this_thread::get_id();
    createVsync_ = vsync;
    {
        std::lock_guard lock(paramsMutex_);
        displayMode_ = display;
        current_ = pending_ = params;
        rememberedWidth_ = w;
        rememberedHeight_ = h;
    }
    // The device's lost and reset notifications fan out to this object's restore list.
    restoreHook_ = device->AddRestoreCallback([this] { RunLost(); }, [this] { RunReset(); });
    {
        std::lock_guard lock(paramsMutex_);
        // device_ is published last, so GetD3DDevice returns it only after the parameters above
        // are in place.
        device_ = std::move(device);
    }

    D3D9Device* none = nullptr;
    g_currentDevice.compare_exchange_strong(none, this);
    return true;
}

// The list holds raw pointers; the returned handle's deleter unlinks the entry under restoreMutex_
// and deletes it, and through self it keeps the device alive until then.
std::shared_ptr<RestoreCallback> D3D9Device::AddRestoreCallback(std::function<void()> onLost,
                                                                std::function<void()> onReset) {
    auto* callback = new RestoreCallback{std::move(onLost), std::move(onReset)};
    {
        std::lock_guard lock(restoreMutex_);
        restoreList_.push_back(callback);
    }
    std::shared_ptr<D3D9Device> self = shared_from_this();
    return std::shared_ptr<RestoreCallback>(callback, [self](RestoreCallback* p) {
        {
            std::lock_guard lock(self->restoreMutex_);
            std::erase(self->restoreList_, p);
        }
        delete p;
    });
}

std::size_t D3D9Device::RestoreCallbackCount() const {
    std::lock_guard lock(restoreMutex_);
    return restoreList_.size();
}

// Calls each onLost in registration order while holding restoreMutex_; empty functions are
// skipped.
void D3D9Device::RunLost() {
    std::lock_guard lock(restoreMutex_);
    for (RestoreCallback* c : restoreList_)
        if (c->onLost) c->onLost();
}

void D3D9Device::RunReset() {
    std::lock_guard lock(restoreMutex_);
    for (RestoreCallback* c : restoreList_)
        if (c->onReset) c->onReset();
}

// Starts from current_ and changes only the size, windowed flag, format, refresh rate, swap effect
// and interval. Full screen needs the window and a 32-bit mode of exactly that size; the first 60
// Hz match wins, else the first with no stated rate, so from modes at 75, 0 and 60 Hz the 60 Hz
// one is taken.
bool D3D9Device::BuildPresentParameters(int width, int height, bool fullScreen, bool vsync,
                                        gfx::D3DPRESENT_PARAMETERS* pending, platform::DisplayMode* mode) {
    std::lock_guard lock(paramsMutex_);
    *pending = current_;
    if (fullScreen) {
        if (window_ == nullptr) return false;
        // A display that does not state its refresh rate (0) is taken to run at 60 Hz; a stated 60
        // is preferred.
        const platform::DisplayMode* found = nullptr;
        std::vector<platform::DisplayMode> modes = window_->GetDisplayModes();
        for (const platform::DisplayMode& m : modes) {
            if (m.width != width || m.height != height || m.bitsPerPixel != 32) continue;
            if (m.refreshHz == 60) {
                found = &m;
                break;
            }
            if (m.refreshHz == 0 && found == nullptr) found = &m;
        }
        if (found == nullptr) return false;
        *mode = *found;
        pending->BackBufferWidth = static_cast<std::uint32_t>(width);
        pending->BackBufferHeight = static_cast<std::uint32_t>(height);
        pending->Windowed = 0;
        pending->BackBufferFormat = gfx::D3DFMT_X8R8G8B8;
        pending->FullScreen_RefreshRateInHz = 60;
        // Discard when the height equals the remembered one, copy otherwise: a remembered 720 and
        // a requested 1080 give copy.
        pending->SwapEffect = height == rememberedHeight_ ? gfx::D3DSWAPEFFECT_DISCARD : gfx::D3DSWAPEFFECT_COPY;
    } else {
        pending->BackBufferWidth = static_cast<std::uint32_t>(width);
        pending->BackBufferHeight = static_cast<std::uint32_t>(height);
        pending->Windowed = 1;
        pending->SwapEffect = gfx::D3DSWAPEFFECT_DISCARD;
        // Windowed back buffers take the desktop format recorded when the device was created.
        pending->BackBufferFormat = displayMode_.Format;
        pending->FullScreen_RefreshRateInHz = 0;
    }
    pending->PresentationInterval = Interval(vsync);
    return true;
}

// pending_ is stored even when no reset follows. The comparison leaves out the interval, so a
// vsync-only change returns true without a reset and waits in pending_ for command 3.
bool D3D9Device::ChangeMode(int width, int height, bool fullScreen, bool vsync) {
    if (width <= 0 || height <= 0) return false;
    std::lock_guard mode(modeMutex_);
    if (!GetD3DDevice()) return false;
    gfx::D3DPRESENT_PARAMETERS pending;
    platform::DisplayMode display;
    if (!BuildPresentParameters(width, height, fullScreen, vsync, &pending, &display)) return false;
    {
        std::lock_guard lock(paramsMutex_);
        pending_ = pending;
        if (pending.Windowed == current_.Windowed && pending.BackBufferWidth == current_.BackBufferWidth &&
            pending.BackBufferHeight == current_.BackBufferHeight &&
            pending.BackBufferFormat == current_.BackBufferFormat) {
            return true;
        }
    }
    return ResetDevice(pending, display);
}

// Reapplies current_ unchanged and sets pending_ to match, dropping any change waiting there; the
// empty display mode is read only for full-screen window changes, which equal parameters never
// cause.
bool D3D9Device::Reset() {
    std::lock_guard mode(modeMutex_);
    if (!GetD3DDevice()) return false;
    gfx::D3DPRESENT_PARAMETERS params;
    {
        std::lock_guard lock(paramsMutex_);
        pending_ = current_;
        params = current_;
    }
    return ResetDevice(params, platform::DisplayMode{});
}

// With modeMutex_ held.
bool D3D9Device::ResetDevice(const gfx::D3DPRESENT_PARAMETERS& params, const platform::DisplayMode& display) {
    std::shared_ptr<gfx::Device> device = GetD3DDevice();
    if (!device) return false;
    // A lost device must first become resettable; give it about 60 ms.
    gfx::HRESULT hr = device->TestCooperativeLevel();
    // After 60 one-millisecond sleeps with the device still not ready, returns false without
    // changing the parameters or the window.
    for (int polls = 0; hr != gfx::D3D_OK && hr != gfx::D3DERR_DEVICENOTRESET; ++polls) {
        if (polls == 60) return false;
        platform::Clock().SleepForMs(1);
        hr = device->TestCooperativeLevel();
    }

    bool windowChange;
    {
        std::lock_guard lock(paramsMutex_);
        // A format or interval change alone does not move the window; only the windowed flag or
        // the size counts, and only when both a window handle in the parameters and a window
        // exist.
        windowChange = params.hDeviceWindow != nullptr && window_ != nullptr &&
                       (params.Windowed != current_.Windowed || params.BackBufferWidth != current_.BackBufferWidth ||
                        params.BackBufferHeight != current_.BackBufferHeight);
    }
    // The window takes the size of the new back buffer: windowed, a client area of that size
    // centred on the primary display; full screen, the display mode found for it.
    platform::Window* window = window_;
    // Captures copies, not references, so it can still run from the window's queue after this call
    // returns.
    auto windowPart = [window, windowed = params.Windowed != 0, w = static_cast<int>(params.BackBufferWidth),
                       h = static_cast<int>(params.BackBufferHeight), display] {
        return windowed ? window->SetWindowed(w, h) : window->SetFullScreen(display);
    };
    // On the window thread the window changes first; if it refuses, nothing else has changed yet.
    if (windowChange && window->IsWindowThread()) {
        if (!windowPart()) {
            platform::log::Write("graphics: the window refused the mode %ux%u %s", params.BackBufferWidth,
                                 params.BackBufferHeight, params.Windowed ? "windowed" : "full screen");
            return false;
        }
    }
    // The new parameters are current before the device part, which runs now on the GL thread
    // (callbacks included) and is queued elsewhere: callbacks see the new mode on either path.
    gfx::D3DPRESENT_PARAMETERS before;
    int beforeW, beforeH;
    {
        std::lock_guard lock(paramsMutex_);
        // The previous values are kept so they can be restored if the device reset fails.
        before = current_, beforeW = rememberedWidth_, beforeH = rememberedHeight_;
        current_ = params;
        rememberedWidth_ = static_cast<int>(params.BackBufferWidth);
        rememberedHeight_ = static_cast<int>(params.BackBufferHeight);
    }
    if (!device->Reset(params)) {
        std::lock_guard lock(paramsMutex_);
        current_ = before, rememberedWidth_ = beforeW, rememberedHeight_ = beforeH;
        return false;
    }
    // Off the window thread, the window change is queued only after the device reset has
    // succeeded; if the window then refuses, that is logged and current_ keeps the new parameters.
    if (windowChange && !window->IsWindowThread()) {
        window->Post([windowPart] {
            if (!windowPart()) platform::log::Write("graphics: the window refused a mode change");
        });
    }
    return true;
}

// Returns 0 without a window. 0 creates a device, only on the window thread and only if none
// exists, from the remembered size and creation vsync; 1 releases hook and device and returns 0; 2
// returns the cooperative level; 3 applies pending_; 7 presents, only on the GL thread.
int D3D9Device::SendCommand(int command) {
    if (window_ == nullptr) return 0;
    std::shared_ptr<gfx::Device> device = GetD3DDevice();
    switch (command) {
    case 0: {
        if (device) return 1;
        if (!window_->IsWindowThread()) return 0;
        std::lock_guard mode(modeMutex_);
        return CreateDevice(window_, rememberedWidth_, rememberedHeight_, createVsync_) ? 1 : 0;
    }
    case 1: {
        std::lock_guard mode(modeMutex_);
        restoreHook_.reset();
        // modeMutex_ is taken before paramsMutex_, the order used on every path here that holds
        // both.
        std::lock_guard lock(paramsMutex_);
        device_.reset();
        return 0;
    }
    case 2:
        // With no device this reports D3DERR_DRIVERINTERNALERROR rather than 0, which would read
        // as D3D_OK.
        return device ? device->TestCooperativeLevel() : gfx::D3DERR_DRIVERINTERNALERROR;
    case 3: {
        std::lock_guard mode(modeMutex_);
        return ResetDevice(GetPendingParameters(), platform::DisplayMode{}) ? 1 : 0;
    }
    case 7:
        if (!device) return 0;
        return device->IsGLThread() ? device->Present() : gfx::D3DERR_INVALIDCALL;
    default:
        return 0;
    }
}

void D3D9Device::ServiceCommands() {
    if (auto device = GetD3DDevice()) device->ServiceCommands();
}

// Returns a copy of the pointer, so a caller keeps the device alive even if command 1 releases
// device_ meanwhile.
std::shared_ptr<gfx::Device> D3D9Device::GetD3DDevice() const {
    std::lock_guard lock(paramsMutex_);
    return device_;
}

gfx::D3DPRESENT_PARAMETERS D3D9Device::GetPresentParameters() const {
    std::lock_guard lock(paramsMutex_);
    return current_;
}

gfx::D3DPRESENT_PARAMETERS D3D9Device::GetPendingParameters() const {
    std::lock_guard lock(paramsMutex_);
    return pending_;
}

gfx::D3DDISPLAYMODE D3D9Device::GetDisplayMode() const {
    std::lock_guard lock(paramsMutex_);
    return displayMode_;
}

bool D3D9Device::IsWindowed() const {
    std::lock_guard lock(paramsMutex_);
    return current_.Windowed != 0;
}

bool D3D9Device::IsVSync() const {
    // Any interval other than immediate counts as vsync.
    std::lock_guard lock(paramsMutex_);
    return current_.PresentationInterval != gfx::D3DPRESENT_INTERVAL_IMMEDIATE;
}

D3D9Device* CurrentDevice() { return g_currentDevice.load(); }

// Any earlier g_Device is replaced first. A failed CreateDevice only drops it, while a failure
// after that runs the full ShutdownGraphics.
bool InitGraphics(platform::Window* window, int width, int height, bool vsync, DeviceMaker maker) {
    g_Device = D3D9Device::Create(std::move(maker));
    if (!g_Device->CreateDevice(window, width, height, vsync)) {
        g_Device.reset();
        return false;
    }
    if (!InitResourceFactory(g_Device->GetD3DDevice()) || !InitDeviceContext(g_Device->GetD3DDevice())) {
        ShutdownGraphics();
        return false;
    }
    return true;
}

// Tears down in reverse of InitGraphics: the device context, then the resource factory, then the
// device.
void ShutdownGraphics() {
    ShutdownDeviceContext();
    ShutdownResourceFactory();
    g_Device.reset();
}

std::shared_ptr<D3D9Device> GetDevice() { return g_Device; }

// Null while there is no g_Device; the local copy keeps the device alive during the call.
std::shared_ptr<RestoreCallback> AddRestoreCallback(std::function<void()> onLost, std::function<void()> onReset) {
    std::shared_ptr<D3D9Device> device = g_Device;
    if (!device) return nullptr;
    return device->AddRestoreCallback(std::move(onLost), std::move(onReset));
}

}  // namespace ZQ4
