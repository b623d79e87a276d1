// Argument reading shared by the "libact" natives.
#pragma once

#include <squirrel.h>

#include <string>

namespace Act::native {

// Arguments of the call, `this` not counted.
inline SQInteger ArgumentCount(HSQUIRRELVM v) {
    return sq_gettop(v) - 1;
}

// The string at idx; "" for any other type.
inline std::string StringAt(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* text = nullptr;
    if (sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstring(v, idx, &text))) return {};
    return std::string(text, static_cast<std::size_t>(sq_getsize(v, idx)));
}

}  // namespace Act::native
