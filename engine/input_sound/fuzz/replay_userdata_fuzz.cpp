// Fuzz target: a replay's userdata header (u32 packed size, u32 raw size, zlib stream) inflated
// and read into a table; and the input as the record list of a well-packed header, so the record
// reader sees bytes no mutation of a zlib stream would reach. Inflated records are exactly the raw
// size the header claims; a header that is refused stores nothing in the table.
#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/input_sound/input_recorder_class.h"
#include "tools/writers/replay_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> records;
    if (Varnok::InflateUserdataHeader(data, size, records)) {
        const std::uint32_t raw = static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
                                  static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
        if (records.size() != raw) __builtin_trap();
    }
    const std::vector<std::uint8_t> packed = qvtools::UserdataHeader({data, data + size});
    HSQUIRRELVM v = sq_open(1024);
    for (const auto& [bytes, length] : {std::pair{data, size}, std::pair{packed.data(), packed.size()}}) {
        sq_newtable(v);
        HSQOBJECT table;
        sq_getstackobj(v, -1, &table);
        sq_addref(v, &table);
        sq_pop(v, 1);
        const bool decoded = Varnok::DecodeUserdataHeader(bytes, length, v, table);
        sq_pushobject(v, table);
        const SQInteger entries = sq_getsize(v, -1);
        sq_pop(v, 1);
        if (!decoded && entries != 0) __builtin_trap();
        sq_release(v, &table);
    }
    sq_close(v);
    return 0;
}
