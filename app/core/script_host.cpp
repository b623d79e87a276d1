// Script VM host: VM creation, running script files, threads and the scripts' call stack report.
#include "app/core/script_host.h"

#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/script_args.h"
#include "app/core/script_errors.h"
#include "framework/package_reader.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "script/sqrat/dropped_failure.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

constexpr SQInteger kInitialStack = 1024;
constexpr SQInteger kReservedStack = 32767;

// The place of this thread's last compile error ("file:line:column"), for a start-up line and the
// report of script text that does not compile.
thread_local std::string t_compilePlace;

void OnCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
    t_compilePlace =
        std::string(source ? source : "?") + ":" + std::to_string(line) + ":" + std::to_string(column);
    platform::log::Write("script compile error: %s: %s", t_compilePlace.c_str(), desc ? desc : "");
}

// file:line of the innermost script frame below the handler's own, else the native's name.
std::string RaisePlace(HSQUIRRELVM v) {
    std::string place = ScriptFramePlace(v, 1);
    if (!place.empty()) return place;
    SQStackInfos si;
    if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si)))
        return std::string(si.funcname ? si.funcname : "unknown") + " (native)";
    return "?";
}

// The runtime error handler: records the raise with the frames that raised it; the code that
// drops the error reports it (script_errors.h).
SQInteger OnRuntimeError(HSQUIRRELVM v) {
    RecordScriptRaise(sq_gettop(v) >= 2 ? Sqrat::detail::ErrorText(v, 2) : std::string("null"), RaisePlace(v),
                      ScriptTraceback(v, 1), sqx_errorpassedon(v) != SQFalse);
    return 0;
}

bool ReadWholeFile(const char* path, std::vector<char>& buffer) {
    ZQ4::PackageReader reader;
    if (path == nullptr || !reader.Open(path)) return false;
    unsigned size = reader.GetSize();
    buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
    if (size == 0) return true;
    return reader.Read(buffer.data(), size) && reader.GetReadCount() == size;
}

}  // namespace

HSQUIRRELVM CreateScriptVM() {
    HSQUIRRELVM v = sq_open(kInitialStack);
    sq_pushroottable(v);
    sqstd_register_iolib(v);
    sqstd_register_bloblib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_register_systemlib(v);
    sq_pop(v, 1);
    sq_reservestack(v, kReservedStack);
    sq_enabledebuginfo(v, SQFalse);
    sq_setprintfunc(v, nullptr, nullptr);
    // Compile errors reach the log only, every one (a script's caught compilestring too); the
    // handler also keeps their place for a start-up line.
    sq_setcompilererrorhandler(v, OnCompileError);
    sqx_notifyallcompileerrors(v, SQTrue);
    sq_newclosure(v, OnRuntimeError, 0);
    sq_seterrorhandler(v);
    sqx_setcaughterrorhook(v, [](HSQUIRRELVM) { ScriptRaiseCaught(); });
    // What the act library and other layers below drop reaches the same reports.
    Sqrat::SetDroppedFailureSink(
        {&ScriptRaiseMark,
         [](const std::string& context, const std::string& message, std::uint64_t mark, HSQUIRRELVM vm) {
             ReportScriptFailure(context, message, mark, vm);
         },
         &ReportCompileFailure});
    return v;
}

void ReportCompileFailure(const std::string& context, const std::string& message) noexcept {
    try {
        const std::string where = t_compilePlace.empty() ? std::string("?") : t_compilePlace;
        const std::string line = "script compile error: " + where + ": " + CutScriptErrorMessage(message);
        if (!NoteScriptError(where + "\n" + message, where, line)) return;
        WriteScriptErrorReport(platform::log::Enabled() ? context : line + "\n" + context);
    } catch (...) {
        // Out of memory while reporting: the failure stays unreported rather than escaping.
    }
}

namespace {

// CompileFile's work. `reports`: a script's call, which drops a failure as false and so reports it
// (a file that cannot be read or loaded as a data mistake, a compile or runtime error as a script
// error with the context line); the boot script's failure is its start-up line instead (with the
// log, after the block with its stack).
bool RunScriptFile(HSQUIRRELVM v, const char* path, const HSQOBJECT& table, std::string* why, bool reports) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    const std::string shown = path ? platform::text::Cp932ToUtf8OrAsIs(path) : std::string();
    std::vector<char> buffer;
    if (!ReadWholeFile(path, buffer)) {
        if (reports)
            platform::log::WriteDataMistake("script file \"%s\" cannot be read: not in the packages (CompileFile returns false)",
                                            shown.c_str());
        return fail("cannot be read");
    }
    const std::string context = "error in the script file \"" + shown + "\" (CompileFile returns false)";
    const std::size_t size = buffer.size() - 1;
    Sqrat::detail::StackGuard guard(v);
    Sqrat::VKLocalScript script(v);
    std::string error;
    if (Sqrat::IsBytecode(buffer.data(), size)) {
        try {
            script.LoadBytecode(buffer.data(), size);
        } catch (const Sqrat::Exception& e) {
            if (reports)
                platform::log::WriteDataMistake("script file \"%s\" is not loadable bytecode: %s (CompileFile returns false)",
                                                shown.c_str(), e.what());
            return fail(std::string("not loadable bytecode: ") + e.what());
        }
    } else {
        t_compilePlace.clear();
        if (!script.CompileString(std::string_view(buffer.data(), size), error, path)) {
            if (reports) ReportCompileFailure(context, error);
            return fail("does not compile: " + (t_compilePlace.empty() ? error : t_compilePlace + ": " + error));
        }
    }
    Sqrat::Object self;
    if (table._type != OT_NULL) self = Sqrat::Object(table, v);
    const std::uint64_t mark = ScriptRaiseMark();
    if (!script.Run(error, self)) {
        // The result names the place the error was raised.
        const std::string place = RaisedPlace(error, mark);
        if (reports) {
            ReportScriptFailure(context, error, mark, v);
        } else if (platform::log::Enabled() && !place.empty()) {
            ReportScriptFailure("", error, mark, v);  // the log adds the stack to the start-up line
        }
        error = CutScriptErrorMessage(std::move(error));
        return fail("failed: " + (place.empty() ? error : place + ": " + error));
    }
    return true;
}

}  // namespace

bool CompileFile(HSQUIRRELVM v, const char* path, const HSQOBJECT& table, std::string* why) {
    return RunScriptFile(v, path, table, why, true);
}

bool RunStartScript(HSQUIRRELVM v, const char* path, const HSQOBJECT& table, std::string* why) {
    return RunScriptFile(v, path, table, why, false);
}

SQInteger NewThread(HSQUIRRELVM v) {
    SQObjectType closureType = sq_gettype(v, 2);
    if (closureType != OT_CLOSURE && closureType != OT_NATIVECLOSURE) {
        Sqrat::detail::ThrowTypeError(v, 2, "closure");
    }
    const std::optional<SQInteger> stackSize = IntArg(v, 3);
    if (!stackSize) Sqrat::detail::ThrowTypeError(v, 3, "integer");
    HSQUIRRELVM thread = sq_newthread(v, *stackSize > 0 ? *stackSize : 1);
    sq_setforeignptr(thread, sq_getforeignptr(v));
    sq_move(thread, v, 2);
    return 1;
}

std::string CallStackText(HSQUIRRELVM v) {
    static const char* const kRule = "================\n";
    Sqrat::RootTable root(v);
    Sqrat::Object names = root.GetSlot("debug_call_stack_name");
    std::string text;
    if (names.GetType() == OT_ARRAY) {
        Sqrat::Array nameArray(names);
        auto arrayOrNone = [&root](const char* name) {
            Sqrat::Object o = root.GetSlot(name);
            return o.GetType() == OT_ARRAY ? Sqrat::Array(o) : Sqrat::Array();
        };
        Sqrat::Array lines = arrayOrNone("debug_call_stack_line");
        Sqrat::Array files = arrayOrNone("debug_call_stack_file");
        const SQInteger n = nameArray.GetSize();
        if (n > 0) {
            text += kRule;
            text += "CallStack\n";
        }
        for (SQInteger i = 0; i < n; ++i) {
            // An entry missing from any of the three arrays is skipped; a name or file that is
            // not a string prints as null.
            Sqrat::Object name = nameArray.GetSlot(i);
            Sqrat::Object line = lines.GetVM() ? lines.GetSlot(i) : Sqrat::Object();
            Sqrat::Object file = files.GetVM() ? files.GetSlot(i) : Sqrat::Object();
            if (name.GetVM() == nullptr || line.GetVM() == nullptr || file.GetVM() == nullptr) continue;
            SQInteger lineNumber = 0;
            if (line.GetType() & SQOBJECT_NUMERIC) {
                HSQOBJECT o = line.GetObject();
                lineNumber = sq_objtointeger(&o);
            }
            auto str = [](const Sqrat::Object& o) {
                HSQOBJECT h = o.GetObject();
                return o.GetType() == OT_STRING ? std::string(sq_objtostring(&h)) : std::string("null");
            };
            text += "Func=" + str(name) + " ";
            text += ": Line=" + std::to_string(lineNumber) + " ";
            text += ": File=" + str(file) + "\n";
        }
    }
    text += kRule;
    return text;
}

SQInteger ShowCallStack(HSQUIRRELVM v) {
    std::string text = CallStackText(v);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

void RegisterScriptHostFunctions(Sqrat::TableBase& table) {
    HSQUIRRELVM v = table.GetVM();
    table.SquirrelFunc(
        "CompileFile",
        [](HSQUIRRELVM vm) -> SQInteger {
            // The path takes any value's string form; the table may be anything, null meaning root.
            std::string path = Sqrat::detail::GetString(vm, 2, false);
            HSQOBJECT self;
            sq_getstackobj(vm, 3, &self);
            sq_pushbool(vm, CompileFile(vm, path.c_str(), self) ? SQTrue : SQFalse);
            return 1;
        },
        3);
    Sqrat::RootTable root(v);
    root.SquirrelFunc("NewThread", NewThread);
    root.SquirrelFunc("ShowCallStack", ShowCallStack);
}

std::string ScriptFramePlace(HSQUIRRELVM v, int firstLevel) {
    SQStackInfos si;
    for (SQInteger level = firstLevel; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
        if (si.line >= 0) return std::string(si.source ? si.source : "?") + ":" + std::to_string(si.line);
    }
    return std::string();
}

std::string ScriptTraceback(HSQUIRRELVM v, int firstLevel) {
    // A runaway recursion has a quarter of a million frames: the innermost and the outermost ones
    // say what happened.
    constexpr SQInteger kInner = 24;
    constexpr SQInteger kOuter = 8;
    SQInteger depth = 0;
    SQStackInfos si;
    while (SQ_SUCCEEDED(sq_stackinfos(v, firstLevel + depth, &si))) ++depth;
    std::string text;
    for (SQInteger i = 0; i < depth; ++i) {
        if (i == kInner && depth > kInner + kOuter) {
            text += "  ... " + std::to_string(depth - kInner - kOuter) + " more frames ...\n";
            i = depth - kOuter;
        }
        if (SQ_FAILED(sq_stackinfos(v, firstLevel + i, &si))) break;
        text += "  at ";
        text += si.funcname ? si.funcname : "unknown";
        text += " (";
        text += si.source ? si.source : "?";
        text += ":" + std::to_string(si.line) + ")\n";
    }
    return text;
}

}  // namespace Varnok
