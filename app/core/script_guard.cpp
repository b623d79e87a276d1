// Reporting of failures caught by the script guard.
#include "app/core/script_guard.h"

#include <string>

#include "app/core/script_host.h"
#include "platform/log/log.h"

namespace Varnok {

void ReportGuardedError(const char* where, const char* what, HSQUIRRELVM v) noexcept {
    if (!platform::log::Enabled()) return;
    try {
        std::string text = std::string("error in ") + (where ? where : "native code") +
                           " (the program goes on): " + (what ? what : "") + "\n";
        if (v != nullptr) text += ScriptTraceback(v);
        platform::log::WriteText(text);
    } catch (...) {
        // Out of memory while reporting: the failure stays unreported rather than escaping.
    }
}

}  // namespace Varnok
