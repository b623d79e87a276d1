/*
 * Implements ActLayout. Update finds the owning layer's resource as an ActFileResource and records
 * the layer's world position; Draw relies on both and has the nested player draw at that position.
 * Serialize and Deserialize move only the empty property block through the class binder.
 * BindScript publishes the layout to scripts as a weak instance.
 */
#include "act/content/act_layout.h"

#include <exception>

#include "act/content/act_file_resource.h"
#include "act/content/layer.h"

namespace Act {

void ActLayout::RegisterProperties(TMemBinder<ActLayout>& table) { static_cast<void>(table); }

bool ActLayout::Serialize(IFileIO* writer) {
    auto* binder = Binder<ActLayout>::Current();
    return writer != nullptr && binder != nullptr && binder->Table().WriteBlock(this, writer);
}

bool ActLayout::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<ActLayout>::Current();
    // Only version 1 is accepted; any other version fails before the reader is touched.
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    return binder->Table().ReadBlock(this, reader);
}

bool ActLayout::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* ActLayout::GetBinder() { return Binder<ActLayout>::Current(); }

// The clone has no owner, resource or position; an allocation failure returns an empty pointer
// instead of throwing.
std::shared_ptr<LayerLayout> ActLayout::Clone() {
    try {
        return std::make_shared<ActLayout>();
    } catch (...) {
        return {};
    }
}

HRESULT ActLayout::Attach(std::shared_ptr<Layer> newOwner) {
    if (!newOwner) return E_FAIL;
    owner = newOwner;
    return S_OK;
}

HRESULT ActLayout::Update() {
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    // A hidden layer succeeds without refreshing resource or position; Draw also skips hidden
    // layers.
    if (!layer->visible) return S_OK;
    if (!layer->resource) return E_FAIL;
    // The cast gives null for any other kind of resource, and that fails.
    resource = dynamic_cast<ActFileResource*>(layer->resource.get());
    if (resource == nullptr || resource->GetNestedPlayer() == nullptr) return E_FAIL;
    layer->GetWorldPosition(&position[0], &position[1], &position[2]);
    return S_OK;
}

HRESULT ActLayout::Draw(float x, float y) {
    static_cast<void>(x);
    static_cast<void>(y);
    std::shared_ptr<Layer> layer = owner.lock();
    if (!layer) return E_FAIL;
    if (!layer->visible) return S_OK;
    // The resource found by Update must still be the layer's.
    if (!layer->resource || resource == nullptr || layer->resource.get() != resource) return E_FAIL;
    Player* nested = resource->GetNestedPlayer();
    if (nested == nullptr) return E_FAIL;
    RenderTarget* kept = nested->GetRenderTarget();
    // With no render target of its own, the nested player draws into the current target. Its own
    // target is put back afterwards, even when Draw fails.
    nested->SetRenderTarget(nullptr);
    // Only x and y of the stored world position are used; z is kept but not read here.
    const HRESULT hr = nested->Draw(position[0], position[1]);
    nested->SetRenderTarget(kept);
    return hr;
}

HRESULT ActLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        // Constructing cls registers the class in vm; an exception during registration becomes
        // E_FAIL.
        SqratEx::FlexibleClass<ActLayout> cls(vm, "Act::ActLayout");
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ActLayout::BindScript() {
    // Scripts get a weak reference through weak_from_this, so they do not keep the layout alive.
    return PublishLayout(owner, &ActLayout::RegisterScriptClass, [this](HSQUIRRELVM vm) {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<ActLayout>(), this, weak_from_this());
    });
}

}  // namespace Act
