#include "act/content/resource.h"

#include <utility>

#include "platform/log/log.h"

namespace Act {

namespace {
// The object the last single-object new of a resource allocated on this thread: only such objects
// get a self reference (an element of an array made by a binder, or an object on the stack, has
// none, so nothing ever deletes it through one).
thread_local const void* t_newResource = nullptr;
}  // namespace

void* Resource::operator new(std::size_t size) {
    void* p = ::operator new(size);
    t_newResource = p;
    return p;
}

void Resource::operator delete(void* p) noexcept { ::operator delete(p); }

// The deleter leaves alone an object that is already being destroyed another way.
Resource::Resource() {
    if (t_newResource == static_cast<const void*>(this)) {
        self_ = std::shared_ptr<Resource>(this, [](Resource* r) {
            if (!r->destroying_) delete r;
        });
        weak_ = self_;
    }
    t_newResource = nullptr;
}

Resource::~Resource() {
    destroying_ = true;
    std::shared_ptr<Resource> last = std::move(self_);
    last.reset();
}

void Resource::Release() {
    // The last copy may be this one: let it go from outside the object.
    std::shared_ptr<Resource> last = std::move(self_);
    last.reset();
}

int Resource::PushInstance(HSQUIRRELVM vm) {
    static_cast<void>(vm);
    return 0;
}

void Resource::RegisterBaseClass(HSQUIRRELVM vm) {
    SqratEx::FlexibleClass<Resource> base(vm, "Act::Resource");
}

// A table's new slot also replaces the value of a key it has, so both operations make one.
HRESULT StoreResourceInstance(HSQUIRRELVM vm, const Sqrat::Object& table, const std::string& key,
                              const std::function<void()>& push) {
    try {
        Sqrat::detail::StackGuard guard(vm);
        sq_pushobject(vm, table.GetObject());
        sq_pushstring(vm, key.data(), static_cast<SQInteger>(key.size()));
        push();
        return SQ_SUCCEEDED(sq_newslot(vm, -3, SQFalse)) ? S_OK : E_FAIL;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

}  // namespace Act

namespace Act::SqratEx {

namespace {

void ReleaseOwningHolder(Sqrat::detail::InstanceHolder* h) {
    if (!h->shared) platform::log::WriteText(kResourceCountFailure);
    Sqrat::detail::FreePlainHolder(h);  // drops the count, which may destroy the resource
}

}  // namespace

Sqrat::detail::InstanceHolder* OwningResourceHolder(const Sqrat::detail::TypeInfo* type, void* object,
                                                     std::shared_ptr<void> owner) {
    Sqrat::detail::InstanceHolder* h = Sqrat::detail::NewPlainHolder();
    h->object = object;
    h->type = type;
    h->shared = std::move(owner);
    h->release = ReleaseOwningHolder;
    return h;
}

}  // namespace Act::SqratEx
