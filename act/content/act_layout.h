// Act::ActLayout: shows a nested act on a layer by letting the nested act's own player draw its
// layers again, straight onto the current render target at the layer's world position (with
// their own blending and shaders). The layer's resource must be a nested-act resource; a sprite
// layout over the same resource would show the nested act's buffer as a picture instead.
//
// No stored properties: an empty property block. It owns nothing: the nested act belongs to the
// resource, the layer to the act.
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <memory>

#include "act/content/layer_layout.h"
#include "act/core/binder.h"

namespace Act {

class ActFileResource;

class ActLayout : public LayerLayout {
public:
    static void RegisterProperties(TMemBinder<ActLayout>& table);
    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;
    // A new, unattached layout.
    std::shared_ptr<LayerLayout> Clone() override;
    HRESULT Attach(std::shared_ptr<Layer> newOwner) override;
    // Finds the nested-act resource again and keeps the layer's world position. E_FAIL without an
    // owner, a nested-act resource or its player; S_OK for a hidden layer.
    HRESULT Update() override;
    // The nested player draws at the kept position into the current target (x, y are not used).
    HRESULT Draw(float x, float y) override;
    HRESULT BindScript() override;
    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

    ActFileResource* resource = nullptr;
    float position[3] = {};
    std::weak_ptr<Layer> owner;
};

}  // namespace Act
