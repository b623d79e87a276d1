// Fuzz target: the script class "FileReader". Input byte 0 says how many of the next bytes are
// calls (ReadInt, ReadFloat, ReadBool, ReadString, fgets with one of a few delimiter sets); the
// rest is the file, opened from disk or, when the first call byte is odd, from a package. The
// calls run as a script, so the binding's conversions are read too.
#include <squirrel.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/script_file_reader.h"
#include "framework/fuzz/fuzz_package.h"
#include "script/sqrat/script.h"
#include "script/sqrat/table.h"

namespace {

HSQUIRRELVM Vm() {
    static HSQUIRRELVM v = [] {
        HSQUIRRELVM vm = sq_open(1024);
        Sqrat::Table classes(vm);
        Varnok::RegisterFileReader(classes);
        Sqrat::RootTable(vm).Bind("FileReader", classes.GetSlot("FileReader"));
        return vm;
    }();
    return v;
}

std::string Calls(const std::uint8_t* ops, std::size_t n) {
    static const char* const kDelimiters[] = {"\"\\n\"", "\",\\t\"", "\"\"", "\"\\x81\\x00\""};
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        switch (ops[i] % 5) {
            case 0:
                s += "r.ReadInt();";
                break;
            case 1:
                s += "r.ReadFloat();";
                break;
            case 2:
                s += "r.ReadBool();";
                break;
            case 3:
                s += "r.ReadString().len();";
                break;
            default:
                s += std::string("r.fgets(") + kDelimiters[(ops[i] / 5) % 4] + ");";
                break;
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* ops = data + 1;
    const std::uint8_t* file = data + 1 + n;
    const std::size_t fileSize = size - 1 - n;
    const bool packaged = n > 0 && (ops[0] & 1);

    fuzz::MemoryFile disk(file, fileSize);
    fuzz::OneFilePackage package("fuzz.bin", file, fileSize);
    if (!disk.Ok() || !package.Ok()) __builtin_trap();
    const std::string open = packaged ? "r.OpenFromPackage(\"fuzz.bin\")"
                                      : std::string("r.Open(\"") + disk.Path() + "\")";
    const std::string source = "local r = FileReader(); if (!" + open + ") throw \"not opened\";" + Calls(ops, n);

    HSQUIRRELVM v = Vm();
    const SQInteger top = sq_gettop(v);
    {
        Sqrat::Script script(v);
        std::string error;
        if (!script.CompileString(source, error, "fuzz")) __builtin_trap();
        if (!script.Run(error)) __builtin_trap();  // every call answers past the end too
    }
    sq_settop(v, top);
    return 0;
}
