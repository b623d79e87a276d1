// Fuzz target: table data from outside. Input byte 0 chooses: even, the rest is a table file
// ("LoadTable": a length, a zlib stream, a record list) read from disk and through a package;
// odd, the rest is a packed table as a peer sends it ("UnpackTable"). Whatever loads must pack
// and unpack again.
#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/core/packed_table.h"
#include "app/core/table_file.h"
#include "framework/fuzz/fuzz_package.h"
#include "script/sqrat/table.h"

namespace {

void Repack(const Sqrat::Table& table) {
    std::vector<std::uint8_t> packed;
    if (Varnok::PackTableToVector(table, packed) == 0) return;  // too large or too deep to send
    Sqrat::Table again(table.GetVM());
    if (!Varnok::UnpackTableFromVector(again, packed)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HSQUIRRELVM v = sq_open(1024);
    if (size == 0) return 0;
    const SQInteger top = sq_gettop(v);
    {
        Sqrat::Table table(v);
        if (data[0] & 1) {
            if (Varnok::UnpackTable(table, data + 1, static_cast<std::uint32_t>(size - 1))) Repack(table);
        } else {
            fuzz::MemoryFile file(data + 1, size - 1);
            if (file.Ok() && Varnok::LoadTable(file.Path(), table, nullptr)) Repack(table);
            fuzz::OneFilePackage package("fuzz.dat", data + 1, size - 1);
            if (!package.Ok()) __builtin_trap();
            Sqrat::Table packaged(v);
            Varnok::LoadTable("fuzz.dat", packaged, package.Set());
        }
    }
    sq_settop(v, top);
    return 0;
}
