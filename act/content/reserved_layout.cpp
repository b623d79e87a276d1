/*
 * Implements the placeholder layout. Its single property, st_layout_name, is written and read as a
 * version-1 block through the current binder. It keeps only a weak reference to its owning layer,
 * draws nothing, and exposes the name to scripts as a weak instance.
 */
#include "act/content/reserved_layout.h"

#include "act/content/layer.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

void ReservedLayout::RegisterProperties(TMemBinder<ReservedLayout>& table) {
    table.AddProperty("st_layout_name", &ReservedLayout::st_layout_name);
}

bool ReservedLayout::Serialize(IFileIO* writer) {
    Binder<ReservedLayout>* binder = Binder<ReservedLayout>::Current();
    if (writer == nullptr || binder == nullptr) return false;
    return binder->Table().WriteBlock(this, writer);
}

bool ReservedLayout::Deserialize(IFileIO* reader, int version) {
    Binder<ReservedLayout>* binder = Binder<ReservedLayout>::Current();
    if (reader == nullptr || version != 1 || binder == nullptr) return false;
    return binder->Table().ReadBlock(this, reader);
}

bool ReservedLayout::QueryType(const std::type_info& type, void** out) { return AnswerQueryType(this, type, out); }

IPropertyBinder* ReservedLayout::GetBinder() { return Binder<ReservedLayout>::Current(); }

// Returns a fresh layout rather than a copy, so the name is not carried over. A failed allocation
// returns an empty pointer.
std::shared_ptr<LayerLayout> ReservedLayout::Clone() {
    try {
        return std::make_shared<ReservedLayout>();
    } catch (...) {
        return {};
    }
}

HRESULT ReservedLayout::Attach(std::shared_ptr<Layer> newOwner) {
    // An empty owner is rejected and leaves the previous owner in place.
    if (!newOwner) return E_FAIL;
    owner = newOwner;
    return S_OK;
}

HRESULT ReservedLayout::Draw(float x, float y) {
    static_cast<void>(x);
    static_cast<void>(y);
    return S_OK;
}

HRESULT ReservedLayout::RegisterScriptClass(HSQUIRRELVM vm) {
    if (vm == nullptr) return E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<ReservedLayout> cls(vm, "Act::ReservedLayout");
        cls.Var("st_layout_name", &ReservedLayout::st_layout_name);
    } catch (const std::exception&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ReservedLayout::BindScript() {
    // PublishLayout receives the class registration and a pusher. The pushed script value holds
    // this layout through weak_from_this, so it does not keep the layout alive.
    return PublishLayout(owner, &ReservedLayout::RegisterScriptClass, [this](HSQUIRRELVM vm) {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<ReservedLayout>(), this, weak_from_this());
    });
}

}  // namespace Act
