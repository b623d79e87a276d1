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
#include "framework/package_reader.h"
#include "platform/log/log.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

constexpr SQInteger kInitialStack = 1024;
constexpr SQInteger kReservedStack = 32767;

void LogCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                     SQInteger column) {
    platform::log::Write("script compile error: %s:%d:%d: %s", source ? source : "?", static_cast<int>(line),
                         static_cast<int>(column), desc ? desc : "");
}

// The runtime error handler while the log is on: the error and the frames that raised it.
SQInteger LogRuntimeError(HSQUIRRELVM v) {
    std::string text = "script runtime error: ";
    if (sq_gettop(v) >= 2) {
        text += Sqrat::detail::GetString(v, 2, true);
    }
    text += "\n";
    text += ScriptTraceback(v, 1);
    platform::log::WriteText(text);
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
    if (platform::log::Enabled()) {
        sq_setcompilererrorhandler(v, LogCompileError);
        sq_newclosure(v, LogRuntimeError, 0);
        sq_seterrorhandler(v);
    }
    return v;
}

bool CompileFile(HSQUIRRELVM v, const char* path, const HSQOBJECT& table, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    std::vector<char> buffer;
    if (!ReadWholeFile(path, buffer)) {
        platform::log::Write("CompileFile: cannot read \"%s\"", path ? path : "");
        return fail("cannot be read");
    }
    const std::size_t size = buffer.size() - 1;
    Sqrat::detail::StackGuard guard(v);
    Sqrat::VKLocalScript script(v);
    std::string error;
    if (Sqrat::IsBytecode(buffer.data(), size)) {
        try {
            script.LoadBytecode(buffer.data(), size);
        } catch (const Sqrat::Exception& e) {
            platform::log::Write("CompileFile: \"%s\" is not loadable bytecode: %s", path, e.what());
            return fail(std::string("not loadable bytecode: ") + e.what());
        }
    } else if (!script.CompileString(std::string_view(buffer.data(), size), error, path)) {
        return fail("does not compile: " + error);
    }
    Sqrat::Object self;
    if (table._type != OT_NULL) self = Sqrat::Object(table, v);
    if (!script.Run(error, self)) {
        platform::log::Write("CompileFile: \"%s\" failed: %s", path, error.c_str());
        return fail("failed: " + error);
    }
    return true;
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
