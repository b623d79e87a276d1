/*
 * Implements the device-buffer image: its property block for act files, its script class, and the
 * life of its render-target texture. CreateBuffer sets the size, the source rectangle and the
 * format, asks the device for a texture, marks the buffer for clearing and registers device
 * callbacks. BeginDraw later carries out the pending clear and any requested back-buffer copy.
 * SaveToSystemMemory keeps a copy in system memory, which the reset callback uploads into the
 * buffer it recreates. Clone copies the fields but gives the clone a buffer of its own.
 */
#include "act/content/render_target.h"

#include "act/content/act_host.h"

namespace Act {

// Starts at 256x256. Deserialize and CreateBuffer both set fitSourceOnLoad to false, so it stays
// true only until one of them runs.
RenderTarget::RenderTarget() {
    image_width = image_height = 256;
    fitSourceOnLoad = true;
}

// Only these fields go into the act file's block; format and the capture flags are not stored, so
// a target that is read back keeps whatever format it already had.
void RenderTarget::RegisterProperties(TMemBinder<RenderTarget>& table) {
    table.AddProperty<std::int32_t>("resourceID", &RenderTarget::resourceID);
    table.AddProperty<std::string>("stName", &RenderTarget::stName);
    table.AddProperty<std::string>("stTextureName", &RenderTarget::stTextureName);
    table.AddProperty<std::int32_t>("image_width", &RenderTarget::image_width);
    table.AddProperty<std::int32_t>("image_height", &RenderTarget::image_height);
    table.AddProperty<float>("src_x", &RenderTarget::src_x);
    table.AddProperty<float>("src_y", &RenderTarget::src_y);
    table.AddProperty<float>("src_width", &RenderTarget::src_width);
    table.AddProperty<float>("src_height", &RenderTarget::src_height);
}

bool RenderTarget::Serialize(IFileIO* writer) {
    auto* binder = Binder<RenderTarget>::Current();
    return writer != nullptr && binder != nullptr && binder->Table().WriteBlock(this, writer);
}

bool RenderTarget::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<RenderTarget>::Current();
    // Only block version 1 is read. Any other version, or a missing binder, fails without touching
    // the fields.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    const bool ok = binder->Table().ReadBlock(this, reader);
    // Cleared whether or not the block was read successfully.
    fitSourceOnLoad = false;
    return ok;
}

bool RenderTarget::QueryType(const std::type_info& type, void** out) {
    return AnswerQueryType(this, type, out) || ImageResource::QueryType(type, out);
}

IPropertyBinder* RenderTarget::GetBinder() { return Binder<RenderTarget>::Current(); }

HRESULT RenderTarget::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        // The Resource base is registered first, so that the derived class below can be registered
        // on top of it.
        RegisterBaseClass(vm);
        SqratEx::FlexibleDerivedClass<RenderTarget, Resource, SqratEx::ActResourceAllocator<RenderTarget>> cls(
            vm, "Act::RenderTarget");
        cls.Func("LoadTexture", &RenderTarget::LoadTexture)
            .Func("SetCapture", &RenderTarget::SetCapture)
            .Func("CreateBuffer", &RenderTarget::CreateBuffer)
            .Func("SaveToSystemMemory", &RenderTarget::SaveToSystemMemory)
            .Var("resourceID", &RenderTarget::resourceID)
            .Var("stName", &RenderTarget::stName)
            .Var("image_width", &RenderTarget::image_width)
            .Var("image_height", &RenderTarget::image_height)
            .Var("src_x", &RenderTarget::src_x)
            .Var("src_y", &RenderTarget::src_y)
            .Var("src_width", &RenderTarget::src_width)
            .Var("src_height", &RenderTarget::src_height);
    } catch (const std::exception&) {
        // Any std::exception thrown during registration is reported as E_FAIL, so the script class
        // may be left partly registered.
        return E_FAIL;
    }
    return S_OK;
}

HRESULT RenderTarget::NewSlotInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, true, false);
}

HRESULT RenderTarget::SetInTable(Sqrat::TableBase* table, const char* key) {
    return StoreInstance(this, table, key, false, true);
}

int RenderTarget::PushInstance(HSQUIRRELVM vm) { return PushWeakInstance(this, vm); }

void RenderTarget::CopyTargetFields(const RenderTarget& from) {
    CopyImageFields(from);
    captureRequested = from.captureRequested;
    captureEnabled = from.captureEnabled;
    clearPending = from.clearPending;
    format = from.format;
    // The clone shares the source's callback registration, which acts on the source, until the
    // clone's CreateBuffer registers callbacks of its own.
    deviceCallbacks = from.deviceCallbacks;
    // A holder of its own: nothing done to the clone's copy reaches the source's.
    systemMemoryCopy = TexturePtr(from.systemMemoryCopy.Get(), from.systemMemoryCopy.info);
}

std::shared_ptr<Resource> RenderTarget::Clone() {
    auto* clone = new RenderTarget();
    clone->CopyTargetFields(*this);
    if (handle) {
        // The copied handle is released before CreateBuffer runs, because CreateBuffer resets any
        // handle it still holds.
        clone->ReleaseTexture();
        clone->CreateBuffer(image_width, image_height, format);
    }
    return clone->SelfReference();
}

void RenderTarget::BeginDraw() {
    IGraphics* graphics = g_ActGraphics;
    // With no device, a pending clear and a pending capture both wait for a later call.
    if (graphics == nullptr) return;
    if (clearPending) {
        // Without a texture there is nothing to clear (binding the empty handle would select the
        // back buffer).
        if (handle) {
            // Render target 0 is saved and put back afterwards, so the caller's drawing target is
            // the same after the clear.
            TexturePtr previous = graphics->GetRenderTarget(0);
            graphics->SetRenderTarget(handle, 0);
            // Clears only the colour, to 0x00000000 (transparent black). Depth and stencil are
            // left as they are.
            graphics->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
            graphics->SetRenderTarget(previous, 0);
        }
        // Dropped even when there is no texture, so a buffer the device failed to make is not
        // cleared later.
        clearPending = false;
    }
    // Both flags are needed: SetCapture sets the request and MakeBackBufferSnap enables capture.
    // The request is reset after one copy, so each SetCapture gives exactly one copy.
    if (captureEnabled && captureRequested) {
        graphics->CopyBackBuffer(handle);
        captureRequested = false;
    }
}

std::string RenderTarget::DumpBase64() { return DumpTextureBase64(handle, static_cast<std::uint32_t>(format)); }

bool RenderTarget::CreateBuffer(int width, int height, int bufferFormat) {
    if (handle) handle.Reset();
    ReleaseTexture();
    image_width = width;
    image_height = height;
    format = bufferFormat;
    // The source rectangle becomes the whole buffer; for example, 640x480 gives src 0, 0, 640,
    // 480.
    src_x = src_y = 0.0f;
    src_width = static_cast<float>(width);
    src_height = static_cast<float>(height);
    fitSourceOnLoad = false;
    // With no device, or a size that is zero or negative, no texture is made, yet the fields are
    // still updated and the method returns true.
    if (IGraphics* graphics = g_ActGraphics; graphics != nullptr && width > 0 && height > 0) {
        handle = graphics->CreateTexture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                         static_cast<gfx::D3DFORMAT>(bufferFormat), gfx::D3DPOOL_DEFAULT,
                                         gfx::D3DUSAGE_RENDERTARGET, 1);
    }
    clearPending = true;
    // Re-registering points the callbacks at this object. This also replaces a registration copied
    // from a clone's source.
    RegisterCallbacks();
    // An older system-memory copy is dropped because it may no longer match the new size or
    // format.
    systemMemoryCopy.Reset();
    systemMemoryCopy = TexturePtr();
    return true;
}

// The callbacks hold the target weakly: a registration copied into a clone may outlive it.
void RenderTarget::RegisterCallbacks() {
    IGraphics* graphics = g_ActGraphics;
    // The previous registration is dropped first; with no device, none remains.
    deviceCallbacks.reset();
    if (graphics == nullptr) return;
    std::weak_ptr<Resource> weak = WeakReference();
    auto onLost = [weak] {
        // Default-pool resources, the texture and its depth surface, must be released before the
        // device can be reset.
        if (auto self = std::static_pointer_cast<RenderTarget>(weak.lock())) {
            self->handle.Reset();
            self->handle.info.depthSurface.Reset();
        }
    };
    auto onReset = [weak] {
        auto self = std::static_pointer_cast<RenderTarget>(weak.lock());
        IGraphics* g = g_ActGraphics;
        // With no live target, no device or an empty size, nothing is recreated and clearPending
        // is left unchanged.
        if (!self || g == nullptr || self->image_width <= 0 || self->image_height <= 0) return;
        TexturePtr fresh = g->CreateTexture(static_cast<std::uint32_t>(self->image_width),
                                            static_cast<std::uint32_t>(self->image_height),
                                            static_cast<gfx::D3DFORMAT>(self->format), gfx::D3DPOOL_DEFAULT,
                                            gfx::D3DUSAGE_RENDERTARGET, 1);
        bool restored = false;
        // The buffer counts as restored only when both textures exist and UpdateTexture returns
        // S_OK.
        if (self->systemMemoryCopy && fresh) restored = g->UpdateTexture(self->systemMemoryCopy, fresh) == S_OK;
        if (fresh) {
            self->handle.Replace(fresh.Get());  // every copy of the handle sees the new buffer
            self->handle.info = fresh.info;
        }
        // Restored contents are kept; anything else starts transparent.
        self->clearPending = !restored;
    };
    deviceCallbacks = graphics->RegisterDeviceCallbacks(onLost, onReset);
}

bool RenderTarget::SaveToSystemMemory() {
    IGraphics* graphics = g_ActGraphics;
    // Returns true even when nothing was saved.
    if (graphics == nullptr || image_width <= 0 || image_height <= 0) return true;
    // Every call makes a new system-memory texture, which replaces the earlier copy. The copy
    // holds the buffer's pixels as they are at this call.
    systemMemoryCopy = graphics->CreateTexture(static_cast<std::uint32_t>(image_width),
                                               static_cast<std::uint32_t>(image_height),
                                               static_cast<gfx::D3DFORMAT>(format), gfx::D3DPOOL_SYSTEMMEM, 0, 1);
    graphics->GetRenderTargetData(handle, systemMemoryCopy);
    return true;
}

bool RenderTarget::MakeBackBufferSnap() {
    // Any pending request is dropped, so the first copy happens only after a later SetCapture.
    captureRequested = false;
    // A target that already has a texture keeps its size and its capture setting unchanged.
    if (!handle) {
        stTextureName.clear();
        IGraphics* graphics = g_ActGraphics;
        // With no device, CreateBuffer receives a default Size and makes a texture only if both
        // sides are positive; capture is enabled either way.
        const Size size = graphics != nullptr ? graphics->GetRenderTargetSize() : Size{};
        CreateBuffer(size.width, size.height, kDefaultFormat);
        captureEnabled = true;
    }
    return true;
}

}  // namespace Act
