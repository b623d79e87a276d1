// Fuzz target: the io library's file class and the blob class reading outside data. Input byte 0
// says how many of the next bytes are calls; the rest is the file. The file is opened with
// file(), read whole into a blob with readblob(), and the calls (readn of every type, readblob,
// seek from each origin, tell/len/eos, swap2/swap4, resize, indexing and iteration) run on the
// file or the blob. Every call may raise; none may read outside its stream.
#include <squirrel.h>
#include <sqstdblob.h>
#include <sqstdio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/stdlib/fuzz/memory_file.h"

namespace {

std::string Call(std::uint8_t op) {
    static const char kTypes[] = "liswcbfdx";  // x: not a type
    static const char* const kOrigins[] = {"'b'", "'c'", "'e'"};
    const unsigned arg = op >> 3;
    const std::string x = (arg & 1) ? "b" : "f";
    switch (op & 7) {
        case 0:
            return x + ".readn('" + kTypes[arg % 9] + "');";
        case 1:
            return "::last <- " + x + ".readblob(" + std::to_string(arg) + ");";
        case 2:
            return x + ".seek(" + std::to_string(static_cast<int>(arg % 16) - 4) + ", " + kOrigins[arg % 3] + ");";
        case 3:
            return x + ".tell() + " + x + ".len() + (" + x + ".eos() ? 1 : 0);";
        case 4:
            return (arg & 2) ? "b.swap2();" : "b.swap4();";
        case 5:
            return "b.resize(" + std::to_string(arg) + ");";
        case 6:
            return "b[" + std::to_string(arg) + "] + b.len(); foreach (i, v in b) if (i > 64) break;";
        default:
            return "::last.readn('i'); ::last.seek(0, 'e');";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(data[0], size - 1);
    fuzz::MemoryFile file(data + 1 + n, size - 1 - n);
    if (!file.Ok()) return 0;
    std::string source = std::string("local f = file(\"") + file.Path() +
                         "\", \"rb\"); local b = f.len() > 0 ? f.readblob(f.len()) : blob(0); f.seek(0);"
                         "::last <- blob(4);";
    for (std::size_t i = 0; i < n; ++i) source += "try { " + Call(data[1 + i]) + " } catch (e) {}";

    static HSQUIRRELVM v = [] {
        HSQUIRRELVM vm = sq_open(1024);
        sq_pushroottable(vm);
        sqstd_register_bloblib(vm);
        sqstd_register_iolib(vm);
        sq_pop(vm, 1);
        return vm;
    }();
    const SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), "fuzz", SQFalse)))
        __builtin_trap();
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) __builtin_trap();  // every call is caught
    sq_settop(v, top);
    return 0;
}
