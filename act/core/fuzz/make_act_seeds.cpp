// Writes the seed corpus of the act block fuzz target: child objects of the sample classes and of
// the act script, and bare blocks with and without a schema, each behind the target's mode byte.
// Usage: make_act_seeds DIR.
#include <filesystem>
#include <string>

#include "tools/writers/act_writer.h"
#include "tools/writers/le_bytes.h"
#include "tools/writers/seed_files.h"

namespace {

using namespace qvtools;

void Save(const std::filesystem::path& dir, const std::string& name, std::uint8_t mode, const Bytes& body) {
    Bytes bytes{mode};
    PutBytes(bytes, body);
    PutSeed(dir, name, bytes);
}

std::vector<ActValue> AllSix() {
    return {ActULong("colour", 7),   ActInt("count", -2),        ActLong("offset", 9),
            ActFloat("scale", 0.5f), ActString("title", "seed"), ActBool("visible", false)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];

    Bytes object;  // a SampleObject child with unknown and reordered properties
    PutClassHash(object, "SampleObject");
    PutPropertyBlock(object, {ActString("title", "t"), ActRaw("wide", 10, Bytes(8, 1)), ActInt("count", 3),
                              ActString("gone", "x"), ActRaw("odd", 12, {}), ActBool("visible", true)});
    Save(dir, "object", 0, object);

    Bytes list;  // a SampleList holding an object (by its legacy name), a script and a nested list
    PutClassHash(list, "SampleList");
    PutPropertyBlock(list, {ActString("name", "root")});
    PutU32(list, 3);
    PutClassHash(list, ".?AVCSampleObject@@");
    PutPropertyBlock(list, AllSix());
    PutClassHash(list, "Script");
    PutScriptObject(list, ActScriptSpec{"", false, ScriptText("function Init() {}")});
    PutClassHash(list, "SampleList");
    PutPropertyBlock(list, {ActString("name", "inner")});
    PutU32(list, 0);
    Save(dir, "list", 0, list);
    Save(dir, "list-unsized-pieces", 6, list);

    Bytes bare;  // a block with a schema, then one without (the last plan)
    PutPropertyBlock(bare, AllSix());
    Save(dir, "block", 1, bare);
    Bytes plain;
    PutPropertyBlock(plain, AllSix(), false);
    Save(dir, "block-no-schema", 3, plain);
    return 0;
}
