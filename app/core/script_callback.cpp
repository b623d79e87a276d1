// Script callbacks.
#include "app/core/script_callback.h"

#include "platform/log/log.h"

namespace Varnok {

namespace {

template <class Push>
void Call(const Sqrat::Function& function, SQInteger nargs, Push&& push) {
    HSQUIRRELVM v = function.GetVM();
    // A function with no VM, or a null one, is skipped without error, as InvokeArgs does.
    if (v == nullptr || function.IsNull()) return;
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, function.GetObject());
    if (function.GetEnv().GetVM() == nullptr) {
        sq_pushroottable(v);
    } else {
        sq_pushobject(v, function.GetEnv().GetObject());
    }
    push(v);
    // nargs + 1 also counts the this pushed above. For Invoke(f, 5), sq_call gets 2. SQFalse drops
    // the result. SQTrue runs the VM's error handler, which records the raise before this throw
    // carries its text.
    if (SQ_FAILED(sq_call(v, nargs + 1, SQFalse, SQTrue))) {
        throw ScriptCallError(Sqrat::detail::LastErrorText(v));
    }
}

}  // namespace

void ScriptCallback::Invoke(const Sqrat::Function& function, SQInteger arg) {
    Call(function, 1, [arg](HSQUIRRELVM v) { sq_pushinteger(v, arg); });
}

void ScriptCallback::Invoke(const Sqrat::Function& function, bool arg) {
    Call(function, 1, [arg](HSQUIRRELVM v) { sq_pushbool(v, arg ? SQTrue : SQFalse); });
}

void ScriptCallback::Invoke(const Sqrat::Function& function) {
    Call(function, 0, [](HSQUIRRELVM) {});
}

}  // namespace Varnok
