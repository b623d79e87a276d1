// Registration helpers and type tags shared by the libraries' script bindings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "squirrel.h"

namespace sqstd {

struct Function {
    const char* name;
    SQFUNCTION f;
    SQInteger nparams;     // as sq_setparamscheck: 0 no check, n exact, -n at least n
    const char* typemask;  // null for none
};

inline SQUserPointer Tag(uintptr_t v) {
    return reinterpret_cast<SQUserPointer>(v);
}
inline SQUserPointer StreamTag() {
    return Tag(uintptr_t{0x80000000u});
}
inline SQUserPointer FileTag() {
    return Tag(uintptr_t{0x80000000u} | 1);
}
inline SQUserPointer BlobTag() {
    return Tag(uintptr_t{0x80000000u} | 2);
}
SQUserPointer RexTag();

// Pushes one native closure per entry into the table or class at idx (a negative idx is taken
// before anything is pushed).
void RegisterFunctions(HSQUIRRELVM v, SQInteger idx, const Function* fns, size_t count);

// Makes a class with the given methods, deriving from registry[base_key] when base_key is set,
// stores it in registry[key] and, when name is set, in the table at table_idx.
SQRESULT DeclareClass(HSQUIRRELVM v, SQInteger table_idx, const char* name, const char* key,
                      const char* base_key, SQUserPointer tag, const Function* methods, size_t count);

// Pushes registry[key]; false (nothing pushed) when it is missing.
bool PushRegistryValue(HSQUIRRELVM v, const char* key);

// Makes the stream base class "std_stream" once per VM (shared by blob and file).
SQRESULT DeclareStreamBase(HSQUIRRELVM v);
// Makes the blob class "std_blob"; with expose also names it "blob" in the table on top.
SQRESULT DeclareBlobClass(HSQUIRRELVM v, bool expose);

}  // namespace sqstd
