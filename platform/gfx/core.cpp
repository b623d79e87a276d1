/*
 * Implements the DeviceCore members used from several threads: the deferred deletion queue, the
 * GL-thread check, the running largest render-target size and call recording.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/gfx/detail/core.h"
#include "platform/gfx/recording/recording_device.h"

namespace gfx::detail {

void DeviceCore::DeleteLater(ResourceKind kind, std::uint64_t id, const GpuHandle& handle) {
    std::lock_guard<std::mutex> lock(queueMutex);
    // Once deviceAlive is false the deletion is dropped, since the names died with the context.
    if (deviceAlive) deletions.push_back({kind, id, handle});
}

bool DeviceCore::CheckGLThread(const char* call) const {
    if (IsGLThread()) return true;
    if (abortOnWrongThread) {
        std::fprintf(stderr, "gfx: %s called off the GL thread\n", call);
        std::abort();
    }
    return false;
}

void DeviceCore::NoteRenderTarget(std::uint32_t width, std::uint32_t height) {
    std::lock_guard<std::mutex> lock(targetMutex);
    if (width > maxTargetWidth || height > maxTargetHeight) {
        maxTargetWidth = std::max(maxTargetWidth, width);
        maxTargetHeight = std::max(maxTargetHeight, height);
        // The generation moves only when a side grows, so it changes exactly when the maximum
        // does.
        ++targetGeneration;
    }
}

void DeviceCore::Record(const char* name, std::initializer_list<std::int64_t> args) const {
    if (recorder) recorder->Add({name, std::vector<std::int64_t>(args)});
}

}  // namespace gfx::detail
