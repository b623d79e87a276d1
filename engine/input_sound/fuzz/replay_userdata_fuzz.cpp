// Fuzz target: a replay's userdata header (u32 packed size, u32 raw size, zlib stream) inflated
// and read into a table. Inflated records are exactly the raw size the header claims; a header
// that is refused stores nothing in the table.
#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/input_sound/input_recorder_class.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> records;
    if (Varnok::InflateUserdataHeader(data, size, records)) {
        const std::uint32_t raw = static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
                                  static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
        if (records.size() != raw) __builtin_trap();
    }
    HSQUIRRELVM v = sq_open(1024);
    sq_newtable(v);
    HSQOBJECT table;
    sq_getstackobj(v, -1, &table);
    sq_addref(v, &table);
    const bool decoded = Varnok::DecodeUserdataHeader(data, size, v, table);
    sq_pushobject(v, table);
    const SQInteger entries = sq_getsize(v, -1);
    if (!decoded && entries != 0) __builtin_trap();
    sq_release(v, &table);
    sq_close(v);
    return 0;
}
