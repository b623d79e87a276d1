// The stack guard of class registrations.
#include "act/core/sqrat_ex.h"

#include <cstdint>
#include <cstdio>

namespace Act::SqratEx {

std::string ReleaseHookKey(const void* address) {
    // Widened to 64 bits, so on a 32-bit build the high half prints as zero.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
    char key[64];
    // Each half prints as a signed 32-bit int, so a half with its top bit set takes eleven
    // characters; 64 bytes still holds the 19-character prefix and both halves.
    std::snprintf(key, sizeof key, "class_release_hook_%010i%010i",
                  static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))),
                  static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32))));
    return key;
}

void CaptureBaseTop::AnchorLeftover() {
    HSQUIRRELVM v = captureVm_;
    if (sq_gettop(v) > baseTop_) {
        HSQOBJECT value;
        sq_getstackobj(v, -1, &value);
        sq_pushregistrytable(v);
        const std::string key = ReleaseHookKey(value._unVal.pUserPointer);
        sq_pushstring(v, key.c_str(), static_cast<SQInteger>(key.size()));
        // The stack is now value, registry, key; rawset stores this copy of the value in the
        // registry, and settop then drops the original and the registry.
        sq_push(v, -3);
        sq_rawset(v, -3);
        sq_settop(v, baseTop_);
    }
}

}  // namespace Act::SqratEx
