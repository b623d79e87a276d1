// Allocator policies: how a bound class's instances hold their native objects.
//   DefaultAllocator      new/delete; a pushed value is copy-constructed; a pushed pointer is pointed at
//                         (sharing ownership when the object was made by SharedPoolAllocator::Make or
//                         derives from std::enable_shared_from_this, as for every policy but the pool)
//   PoolAllocator         value classes: chunks from T's pool; every push is a copy, never shared
//   SharedPoolAllocator   engine objects: std::shared_ptr ownership shared between script instances and
//                         native holders; objects and control blocks live in pooled fixed-size chunks
//                         (one pool per chunk size, each with its own mutex)
//   NoConstructor         scripts cannot construct; native pointers are only pointed at
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "script/sqrat/pool.h"
#include "script/sqrat/runtime.h"

namespace Sqrat {

namespace detail {

// An instance for a native pointer: it shares ownership when the object's owner is known, and
// otherwise only points at the object.
template <class T>
InstanceHolder* PointerHolder(T* p) {
    InstanceHolder* h = NewPlainHolder();
    h->object = p;
    h->type = &TypeOf<T>();
    if (std::shared_ptr<void> owner = OwnerOf(p)) {
        h->shared = std::move(owner);
    } else if constexpr (requires { p->weak_from_this(); }) {
        if (auto self = p->weak_from_this().lock()) h->shared = std::shared_ptr<void>(self);
    }
    return h;
}

inline InstanceHolder* SharedHolder(const TypeInfo* type, std::shared_ptr<void> owner, void* object) {
    InstanceHolder* h = NewPlainHolder();
    h->object = object;
    h->type = type;
    h->shared = std::move(owner);
    return h;
}

// Holder and object in one allocation.
template <class T>
struct ValueBox : InstanceHolder {
    T value;
    template <class... A>
    explicit ValueBox(A&&... a) : value(std::forward<A>(a)...) {
        object = &value;
        type = &TypeOf<T>();
    }
};

}  // namespace detail

template <class T>
struct DefaultAllocator {
    static constexpr bool kConstructible = std::is_default_constructible_v<T>;
    static constexpr bool kShared = false;

    template <class... A>
    static detail::InstanceHolder* New(A&&... a) {
        auto* box = new detail::ValueBox<T>(std::forward<A>(a)...);
        box->release = [](detail::InstanceHolder* h) { delete static_cast<detail::ValueBox<T>*>(h); };
        return box;
    }
    static detail::InstanceHolder* Copy(const T& value) { return New(value); }
    static detail::InstanceHolder* FromPointer(T* p) { return detail::PointerHolder(p); }
};

template <class T>
struct NoConstructor {
    static constexpr bool kConstructible = false;
    static constexpr bool kShared = false;
    static detail::InstanceHolder* FromPointer(T* p) { return detail::PointerHolder(p); }
};

template <class T>
struct PoolAllocator {
    static constexpr bool kConstructible = std::is_default_constructible_v<T>;
    static constexpr bool kShared = false;

    // T's own pool; never destroyed, as instances may be released during static destruction.
    static FixedPool& Pool() {
        static FixedPool* pool = new FixedPool(sizeof(detail::ValueBox<T>), alignof(detail::ValueBox<T>));
        return *pool;
    }
    template <class... A>
    static detail::InstanceHolder* New(A&&... a) {
        void* mem = Pool().Allocate();
        detail::ValueBox<T>* box;
        try {
            box = new (mem) detail::ValueBox<T>(std::forward<A>(a)...);
        } catch (...) {
            Pool().Free(mem);
            throw;
        }
        box->release = [](detail::InstanceHolder* h) {
            auto* b = static_cast<detail::ValueBox<T>*>(h);
            b->~ValueBox();
            Pool().Free(b);
        };
        return box;
    }
    static detail::InstanceHolder* Copy(const T& value) { return New(value); }
    // Value semantics: a pushed pointer is copied too.
    static detail::InstanceHolder* FromPointer(T* p) { return New(*p); }
};

// A PoolAllocator whose instances made without arguments start from Start() instead of T()
// (a matrix class that must begin as the identity, say). Same pool, same value semantics.
template <class T, T (*Start)()>
struct PoolAllocatorFrom : PoolAllocator<T> {
    template <class... A>
    static detail::InstanceHolder* New(A&&... a) {
        if constexpr (sizeof...(A) == 0) {
            return PoolAllocator<T>::New(Start());
        } else {
            return PoolAllocator<T>::New(std::forward<A>(a)...);
        }
    }
    static detail::InstanceHolder* Copy(const T& value) { return PoolAllocator<T>::New(value); }
    static detail::InstanceHolder* FromPointer(T* p) { return PoolAllocator<T>::New(*p); }
};

template <class T>
struct SharedPoolAllocator {
    static constexpr bool kConstructible = std::is_default_constructible_v<T>;
    static constexpr bool kShared = true;

    // A new shared object: T in a chunk of the pool of its size, the control block in the pool of
    // its own size. Objects made here are known by address, so a raw pointer pushed later still
    // shares ownership.
    template <class... A>
    static std::shared_ptr<T> Make(A&&... a) {
        FixedPool& pool = ObjectPool();
        void* mem = pool.Allocate();
        T* raw;
        try {
            raw = new (mem) T(std::forward<A>(a)...);
        } catch (...) {
            pool.Free(mem);
            throw;
        }
        std::shared_ptr<T> p;
        try {
            p = std::shared_ptr<T>(raw, Deleter{}, PoolStdAllocator<T>());
        } catch (...) {  // the deleter has run
            throw BadAllocation();
        }
        detail::RegisterOwner(raw, p);
        return p;
    }
    template <class... A>
    static detail::InstanceHolder* New(A&&... a) {
        std::shared_ptr<T> p = Make(std::forward<A>(a)...);
        T* raw = p.get();
        return detail::SharedHolder(&detail::TypeOf<T>(), std::move(p), raw);
    }
    static detail::InstanceHolder* FromShared(std::shared_ptr<void> owner, void* object) {
        return detail::SharedHolder(&detail::TypeOf<T>(), std::move(owner), object);
    }
    static detail::InstanceHolder* FromPointer(T* p) { return detail::PointerHolder(p); }

private:
    static FixedPool& ObjectPool() {
        static FixedPool& pool = SizedPool(sizeof(T), alignof(T));
        return pool;
    }
    struct Deleter {
        void operator()(T* p) const {
            detail::UnregisterOwner(p);
            p->~T();
            ObjectPool().Free(p);
        }
    };
};

}  // namespace Sqrat
