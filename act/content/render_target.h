// Act::RenderTarget: an image whose texture is a render target made on the device (a "buffer"):
// the player renders snapshots into it, scripts create and save it, layouts show it like any image.
//
// A buffer made by CreateBuffer is cleared to transparent black at the next BeginDraw. On device
// loss its callback empties the texture for every copy of the handle; on reset it makes a new
// buffer and, when a system-memory copy was saved, restores it (and then does not clear it).
//
// Threads: the game thread; the device callbacks run on the thread that resets the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "act/content/image_resource.h"

namespace Act {

class RenderTarget : public ImageResource {
public:
    static constexpr std::int32_t kDefaultFormat = 21;  // A8R8G8B8

    RenderTarget();

    static void RegisterProperties(TMemBinder<RenderTarget>& table);

    // The property block as stored (no full-image rule).
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    // Its own class, then as an image.
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
    HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) override;  // non-owning
    HRESULT SetInTable(Sqrat::TableBase* table, const char* key) override;      // owning
    int PushInstance(HSQUIRRELVM vm) override;
    // A new target with the fields copied and a system-memory copy holder of its own; when this
    // one has a buffer, the clone gets its own new, cleared buffer of the same size and format.
    std::shared_ptr<Resource> Clone() override;
    std::string GetSourceName() override { return "@RenderTarget VRAM"; }
    // Clears a new buffer; copies the back buffer into it when capture is enabled and requested.
    void BeginDraw() override;

    // The buffer's level 0 (read back from the device).
    std::string DumpBase64() override;

    // A new buffer (render-target usage, default pool) of that size and format, to be cleared at
    // the next BeginDraw, with new device callbacks and no system-memory copy. True, also when the
    // device made no texture.
    virtual bool CreateBuffer(int width, int height, int format);

    void SetCapture() { captureRequested = true; }
    // Copies the buffer into a new system-memory texture (restored after a device reset). True.
    bool SaveToSystemMemory();
    // For the player's back-buffer snapshot: a target without a texture gets a buffer of the
    // current render target's size and captures from then on. True.
    bool MakeBackBufferSnap();

    bool captureRequested = false;
    bool captureEnabled = false;
    bool clearPending = false;
    std::int32_t format = kDefaultFormat;
    TexturePtr systemMemoryCopy;
    std::shared_ptr<void> deviceCallbacks;

protected:
    void CopyTargetFields(const RenderTarget& from);
    void RegisterCallbacks();
};

}  // namespace Act
