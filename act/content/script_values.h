// Script values made without the VM for accessors that may answer null: a property of a handle
// whose object is gone reads null, a live one reads its value.
#pragma once

#include <squirrel.h>

#include <type_traits>

namespace Act {

inline HSQOBJECT ScriptNull() {
    HSQOBJECT o;
    sq_resetobject(&o);
    return o;
}

template <class T>
HSQOBJECT ScriptValue(T value) {
    HSQOBJECT o;
    sq_resetobject(&o);
    if constexpr (std::is_same_v<T, bool>) {
        o._type = OT_BOOL;
        o._unVal.nInteger = value ? 1 : 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        o._type = OT_FLOAT;
        o._unVal.fFloat = static_cast<SQFloat>(value);
    } else {
        static_assert(std::is_integral_v<T>);
        o._type = OT_INTEGER;
        o._unVal.nInteger = static_cast<SQInteger>(value);
    }
    return o;
}

}  // namespace Act
