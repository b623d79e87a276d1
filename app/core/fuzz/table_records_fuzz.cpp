// Record lists from files and peers: reading any bytes must fail cleanly or give a table that
// writes back and reads again.
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

#include "app/core/packed_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HSQUIRRELVM v = sq_open(1024);
    const SQInteger top = sq_gettop(v);
    sq_newtable(v);
    HSQOBJECT table;
    sq_getstackobj(v, -1, &table);
    Varnok::RecordBuffer in(data, size);
    if (Varnok::ReadTableRecords(in, v, table)) {
        Varnok::RecordBuffer out;
        if (!Varnok::WriteTableRecords(out, v, table)) __builtin_trap();
        Varnok::RecordBuffer again(out.Data(), out.Position());
        sq_newtable(v);
        HSQOBJECT copy;
        sq_getstackobj(v, -1, &copy);
        if (!Varnok::ReadTableRecords(again, v, copy)) __builtin_trap();
    }
    sq_settop(v, top);
    return 0;
}
