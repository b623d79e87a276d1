// Internals shared by the device, its objects and the back ends: the context owner, the queue of
// GPU deletions, the restore list and the pending device commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gfx/resources.h"
#include "platform/gfx/state.h"
#include "platform/gfx/types.h"

namespace gfx::recording {
class Recorder;
}

namespace gfx::detail {

class Backend;

struct GpuDeletion {
    ResourceKind kind;
    std::uint64_t id;
    GpuHandle handle;
};

struct RestoreEntry {
    std::function<void()> onLost;
    std::function<void()> onReset;
};

struct DeviceCore {
    // The thread the context is current on; a default id when none.
    std::atomic<std::thread::id> glThread{};
    std::mutex contextMutex;
    std::condition_variable contextFree;
    bool abortOnWrongThread = true;

    // Set once at creation; the back end lives as long as the device.
    Backend* backend = nullptr;
    recording::Recorder* recorder = nullptr;
    // Draws that reached the back end and presented frames (GL thread), for QV_GFX_DRAW_STATS.
    std::uint64_t drawsIssued = 0, framesPresented = 0;
    bool keepDefaultCopies = false;  // recording: DEFAULT textures keep CPU copies too

    // GPU names to delete, from any thread; drained on the GL thread.
    std::mutex queueMutex;
    std::vector<GpuDeletion> deletions;
    bool deviceAlive = true;  // guarded by queueMutex

    mutable std::mutex paramsMutex;
    D3DPRESENT_PARAMETERS params;  // current present parameters

    // The reset asked for from another thread and not yet run on the GL thread. A later request
    // replaces it: only the latest parameters matter, so a burst of mode changes costs one reset.
    std::mutex commandMutex;
    std::optional<D3DPRESENT_PARAMETERS> pendingReset;

    std::mutex restoreMutex;
    std::vector<RestoreEntry*> restoreList;

    // Live engine render-target textures (for the size of the shared depth-stencil).
    std::mutex targetMutex;
    std::uint32_t maxTargetWidth = 0, maxTargetHeight = 0;
    std::uint32_t targetGeneration = 0;

    bool IsGLThread() const { return glThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }
    // From an object's destructor on any thread.
    void DeleteLater(ResourceKind kind, std::uint64_t id, const GpuHandle& handle);
    // Reports a call made from the wrong thread: aborts or returns false.
    bool CheckGLThread(const char* call) const;
    void NoteRenderTarget(std::uint32_t width, std::uint32_t height);
    D3DPRESENT_PARAMETERS Params() const {
        std::lock_guard<std::mutex> lock(paramsMutex);
        return params;
    }
    void Record(const char* name, std::initializer_list<std::int64_t> args) const;
};

struct DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    std::uint32_t primitiveCount = 0;
    std::uint32_t vertexCount = 0;  // vertices (non-indexed) or indices (indexed) drawn
    bool user = false;              // data from user pointers
    bool indexed = false;
    // user-pointer draws
    const std::uint8_t* vertices = nullptr;  // at minIndex
    std::uint32_t vertexBytes = 0;
    std::uint32_t stride = 0;
    const std::uint8_t* indices = nullptr;
    std::uint32_t indexBytes = 0;
    D3DFORMAT indexFormat = D3DFMT_INDEX16;
    // buffer draws
    std::uint32_t startVertex = 0;
    std::int32_t baseVertex = 0;
    std::uint32_t minIndex = 0;
    std::uint32_t numVertices = 0;
    std::uint32_t startIndex = 0;
};

// What a back end does on the GL thread. The device checks threads and arguments first.
class Backend {
public:
    virtual ~Backend() = default;
    virtual void MakeCurrent() = 0;
    virtual void DoneCurrent() = 0;
    virtual void Finish() = 0;
    virtual void DeleteObjects(const std::vector<GpuDeletion>& deletions) = 0;
    virtual D3DCAPS9 Caps() const = 0;
    virtual bool DisplayMode(D3DDISPLAYMODE* mode) const = 0;
    virtual HRESULT TestCooperativeLevel() const { return D3D_OK; }
    // The back buffer and the shared depth-stencil follow these parameters.
    virtual void ApplyPresentParameters(const D3DPRESENT_PARAMETERS& params) = 0;

    virtual void Draw(DeviceState& state, const DrawCall& call) = 0;
    virtual void Clear(DeviceState& state, std::uint32_t count, const RECT* rects, std::uint32_t flags,
                       D3DCOLOR color, float z, std::uint32_t stencil) = 0;
    virtual HRESULT Present(DeviceState& state) = 0;
    // Copies between GPU surfaces (render targets and the back buffer).
    virtual HRESULT Blit(const Surface& src, const RECT& srcRect, const Surface& dst, const RECT& dstRect,
                         D3DTEXTUREFILTERTYPE filter) = 0;
    // Reads a rectangle of a surface as A8R8G8B8 rows, top row first.
    virtual HRESULT ReadSurface(const Surface& src, const RECT& rect, std::uint8_t* dst, std::uint32_t pitch) = 0;
    // Writes a whole level of a texture without a CPU copy (DEFAULT pool).
    virtual HRESULT WriteLevel(Texture& texture, std::uint32_t level, const std::uint8_t* data) = 0;
};

}  // namespace gfx::detail
