// Act::ReservedLayout: a placeholder layout. It draws nothing and carries a name,
// "st_layout_name", through the act file into the scripts, so that game code can recognise the
// layer and draw there itself. When an act is read, a layer whose first key frame holds one gets,
// instead, a layout of the class registered under the layer's name, when there is one.
//
// Threads: the game thread.
#pragma once

#include <squirrel.h>

#include <memory>
#include <string>

#include "act/content/layer_layout.h"
#include "act/core/binder.h"

namespace Act {

class ReservedLayout : public LayerLayout {
public:
    static void RegisterProperties(TMemBinder<ReservedLayout>& table);

    bool Serialize(IFileIO* writer) override;
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;

    // A new reserved layout with an empty name and no owner.
    std::shared_ptr<LayerLayout> Clone() override;
    HRESULT Attach(std::shared_ptr<Layer> owner) override;
    HRESULT Update() override { return S_OK; }
    HRESULT Draw(float x, float y) override;
    HRESULT BindScript() override;

    static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

    std::weak_ptr<Layer> owner;
    std::string st_layout_name;
};

}  // namespace Act
