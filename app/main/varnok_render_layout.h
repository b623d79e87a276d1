// VQ617::VarnokRenderLayout: the engine render layout. When the act player draws its layer, in the
// act's layer order, it asks the engine object to run the renderer-VM function named by
// "st_func_name", so that engine scenes land between act layers. The name is set by scripts only:
// the layout has nothing to write to an act file and reads nothing from one. An act gets one as a
// reserved layout on a layer named after its binder ("VarnokRenderLayout" or "Varnok::Render1").
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <memory>
#include <string>

#include "act/content/layer_layout.h"
#include "act/core/binder.h"

namespace VQ617 {

class VarnokRenderLayout : public Act::LayerLayout {
public:
    static void RegisterProperties(Act::TMemBinder<VarnokRenderLayout>&) {}

    bool Serialize(Act::IFileIO*) override { return false; }
    bool Deserialize(Act::IFileIO*, int) override { return false; }
    bool QueryType(const std::type_info& type, void** out) override;
    Act::IPropertyBinder* GetBinder() override;

    // A new layout with an empty name and no owner.
    std::shared_ptr<Act::LayerLayout> Clone() override;
    Act::HRESULT Attach(std::shared_ptr<Act::Layer> owner) override;
    Act::HRESULT Update() override { return Act::S_OK; }
    // Runs the engine's render function st_func_name (none while it is empty); the offset is unused.
    Act::HRESULT Draw(float x, float y) override;
    Act::HRESULT BindScript() override;

    static Act::HRESULT RegisterScriptClass(HSQUIRRELVM vm);

    std::weak_ptr<Act::Layer> owner;
    std::string st_func_name;
};

}  // namespace VQ617
