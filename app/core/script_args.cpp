// Arguments of the raw script functions.
#include "app/core/script_args.h"

#include "script/sqrat/runtime.h"

namespace Varnok {

std::optional<std::string> PathArg(HSQUIRRELVM v, SQInteger idx) {
    std::string path;
    // A missing argument (the top below idx) gives an empty path, not a failure; only a failing
    // _tostring gives nullopt.
    if (sq_gettop(v) < idx) return path;
    if (SQ_FAILED(sq_tostring(v, idx))) return std::nullopt;
    const SQChar* s = nullptr;
    sq_getstring(v, -1, &s);
    if (s != nullptr) path.assign(s, static_cast<std::size_t>(sq_getsize(v, -1)));
    // sq_tostring pushed a converted copy; popping it leaves the stack as the caller had it.
    sq_poptop(v);
    return path;
}

std::optional<SQInteger> IntArg(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettop(v) < idx) return std::nullopt;
    const SQObjectType t = sq_gettype(v, idx);
    if (t != OT_INTEGER && t != OT_FLOAT && t != OT_BOOL) return std::nullopt;
    return Sqrat::detail::GetInteger(v, idx, true);
}

std::optional<std::string> StringArg(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_STRING) return std::nullopt;
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    // The length from sq_getsize keeps any bytes after an embedded zero.
    return std::string(s, static_cast<std::size_t>(sq_getsize(v, idx)));
}

}  // namespace Varnok
