/*
 * Implements the engine render layout's act hooks and its script binding. Drawing asks the engine
 * system to run the named render function. Binding publishes the layout to its owner layer's
 * script as a class with the one variable st_func_name.
 */
#include "app/main/varnok_render_layout.h"

#include "act/content/layer.h"
#include "act/core/sqrat_ex.h"
#include "app/core/system.h"
#include "script/sqrat/weak_instance.h"

namespace VQ617 {

bool VarnokRenderLayout::QueryType(const std::type_info& type, void** out) {
    return Act::AnswerQueryType(this, type, out);
}

Act::IPropertyBinder* VarnokRenderLayout::GetBinder() {
    return Act::Binder<VarnokRenderLayout>::Current();
}

std::shared_ptr<Act::LayerLayout> VarnokRenderLayout::Clone() {
    // Any exception while allocating comes back as an empty pointer.
    try {
        return std::make_shared<VarnokRenderLayout>();
    } catch (...) {
        return {};
    }
}

// A null owner fails; the owner is held weakly, so the layout does not keep its layer alive.
Act::HRESULT VarnokRenderLayout::Attach(std::shared_ptr<Act::Layer> newOwner) {
    if (!newOwner) return Act::E_FAIL;
    owner = newOwner;
    return Act::S_OK;
}

Act::HRESULT VarnokRenderLayout::Draw(float, float) {
    if (st_func_name.empty()) return Act::S_OK;
    // Nothing runs when no system is present; Draw reports success either way.
    if (auto system = Varnok::GetSystem()) system->CallRenderFunction(st_func_name);
    return Act::S_OK;
}

Act::HRESULT VarnokRenderLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return Act::E_INVALIDARG;
    try {
        // No script name of its own: the class answers typeof with its native name.
        Act::SqratEx::FlexibleClass<VarnokRenderLayout> cls(vm, Sqrat::detail::TypeOf<VarnokRenderLayout>().nativeName);
        cls.Var("st_func_name", &VarnokRenderLayout::st_func_name);
    } catch (const std::exception&) {
        return Act::E_FAIL;
    }
    return Act::S_OK;
}

Act::HRESULT VarnokRenderLayout::BindScript() {
    // The script value pushed for the layout carries weak_from_this, not an owning pointer.
    return Act::PublishLayout(owner, &VarnokRenderLayout::RegisterScriptClass, [this](HSQUIRRELVM vm) {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<VarnokRenderLayout>(), this, weak_from_this());
    });
}

}  // namespace VQ617
