// Reporting of failures caught by the script guard.
#include "app/core/script_guard.h"

#include <string>

#include "app/core/script_errors.h"
#include "app/core/script_host.h"
#include "platform/log/log.h"

namespace Varnok {

void ReportGuardedError(const char* where, const char* what, HSQUIRRELVM v) noexcept {
    try {
        const std::string place = where ? where : "native code";
        const std::string message = CutScriptErrorMessage(what ? what : "");
        // A script's raise: its one report, with this context line before its stack.
        if (ReportRaisedScriptError(message, "error in " + place + " (the program goes on)")) return;
        // A failure the handler did not see (a wrong parameter count, a C++ exception): the same
        // rule of first occurrences, keyed by where it came from.
        std::string text = "error in " + place + " (the program goes on): " + message;
        if (!NoteScriptError(place + "\n" + message, text)) return;
        text += "\n";
        if (v != nullptr) text += ScriptTraceback(v);
        WriteScriptErrorReport(text);
    } catch (...) {
        // Out of memory while reporting: the failure stays unreported rather than escaping.
    }
}

}  // namespace Varnok
