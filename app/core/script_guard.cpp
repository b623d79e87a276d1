// Reporting of failures caught by the script guard.
#include "app/core/script_guard.h"

#include <string>

namespace Varnok {

void ReportGuardedError(const char* where, const char* what, HSQUIRRELVM v, std::uint64_t mark) noexcept {
    try {
        ReportScriptFailure(std::string("error in ") + (where ? where : "native code") + " (the program goes on)",
                            what ? what : "", mark, v);
    } catch (...) {
        // Out of memory while reporting: the failure stays unreported rather than escaping.
    }
}

}  // namespace Varnok
