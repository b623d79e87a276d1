// Fuzz target: compiled-closure streams, raw and as mutations of a real stream.
#include <squirrel.h>

#include "script/vm/tests/mem_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The script uses a class, a generator, a table with a nested array, try/catch and a default
// parameter, so the serialized closure holds many kinds of parts to mutate.
const char kScript[] =
    "class A { x = 1; constructor(v) { x = v; } function get() { return x; } }\n"
    "function gen(n) { for (local i = 0; i < n; i++) yield i; }\n"
    "local t = { a = 1, b = [1, 2.5, \"s\"] };\n"
    "foreach (k, v in t) { try { throw k; } catch (e) { } }\n"
    "local f = function(a, b = 2) { return a + b; };\n"
    "return A(f(1)).get();\n";

// The reference stream is compiled and written once, on the first call, and each input then starts
// from a copy of it.
const Buffer& Reference() {
    static Buffer ref = [] {
        Buffer b;
        HSQUIRRELVM v = sq_open(256);
        sq_compilebuffer(v, kScript, (SQInteger)strlen(kScript), "ref", SQFalse);
        sq_writeclosure(v, WriteBuf, &b);
        sq_close(v);
        return b;
    }();
    return ref;
}

void Load(Buffer& b) {
    HSQUIRRELVM v = sq_open(256);
    // Only a successful read pushes the closure, so only then is it popped. The result is
    // otherwise ignored.
    if (SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &b))) sq_pop(v, 1);
    sq_close(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Buffer raw;
    raw.data.assign(data, data + size);
    Load(raw);
    // The input as edits of a valid stream: (offset lo, offset hi, xor) triples.
    Buffer edited = Reference();
    // Example: bytes 0x10, 0x01, 0xFF give offset 0x0110 modulo the stream size, and that byte is
    // XORed with 0xFF. Trailing bytes short of a triple are ignored.
    for (size_t i = 0; i + 2 < size; i += 3) {
        size_t at = ((size_t)data[i] | ((size_t)data[i + 1] << 8)) % edited.data.size();
        edited.data[at] ^= data[i + 2];
    }
    // For about one size in seven, the stream is also shortened by 0..15 bytes. Example: with size
    // 10 and a stream of 100 bytes, 10 % 100 % 16 cuts 10 bytes.
    if (size % 7 == 3 && !edited.data.empty())
        edited.data.resize(edited.data.size() - size % edited.data.size() % 16);
    Load(edited);
    return 0;
}
