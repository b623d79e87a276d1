/*
 * Converts the script value at idx to text with sq_tostring, copies it by its byte length, then
 * pops the converted copy.
 */
#include "app/core/path_arg.h"

namespace Varnok {

std::string PathArg(HSQUIRRELVM v, SQInteger idx) {
    std::string path;
    if (SQ_SUCCEEDED(sq_tostring(v, idx))) {
        const SQChar* s = nullptr;
        sq_getstring(v, -1, &s);
        if (s != nullptr) path.assign(s, static_cast<std::size_t>(sq_getsize(v, -1)));
        sq_poptop(v);
    }
    return path;
}

}  // namespace Varnok
