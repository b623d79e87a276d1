// zqtool mesh, material and take3d: a model file from its JSON description (the fields are listed
// in tools/writers/model_json.cpp).
#include <cstdio>
#include <string>

#include "tools/writers/model_writers.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

// Shared flow for the model commands: exactly two arguments, the JSON text read whole, parse fills
// Spec or returns false with error text, then write's bytes are written and their count printed.
// Returns 1 on any read, parse or write failure.
template <typename Spec>
int Convert(const char* name, int argc, char** argv, bool (*parse)(const std::string&, Spec&, std::string&),
            qvtools::Bytes (*write)(const Spec&)) {
    auto fail = [name](const std::string& what) {
        std::fprintf(stderr, "zqtool %s: %s\n", name, what.c_str());
        return 1;
    };
    if (argc != 2) return BadCommandLine(name, std::string("usage: zqtool ") + name + " IN.json OUT");
    std::string text;
    if (!ReadAll(argv[0], text)) return fail(std::string("cannot read \"") + argv[0] + "\"");
    Spec spec;
    std::string error;
    // The parser's message is prefixed with the input path.
    if (!parse(text, spec, error)) return fail(std::string(argv[0]) + ": " + error);
    const qvtools::Bytes bytes = write(spec);
    if (!WriteAll(argv[1], bytes)) return fail(std::string("cannot write \"") + argv[1] + "\"");
    std::printf("%s: %zu bytes\n", argv[1], bytes.size());
    return 0;
}

}  // namespace

// Each command only picks its spec type and its parser and writer pair; everything else is in
// Convert.
int CmdMesh(int argc, char** argv) {
    return Convert<qvtools::MeshSpec>("mesh", argc, argv, qvtools::ParseMeshJson, qvtools::WriteMesh);
}

int CmdMaterial(int argc, char** argv) {
    return Convert<qvtools::MaterialSpec>("material", argc, argv, qvtools::ParseMaterialJson,
                                          qvtools::WriteMaterial);
}

int CmdTake3D(int argc, char** argv) {
    return Convert<qvtools::Take3DSpec>("take3d", argc, argv, qvtools::ParseTake3DJson, qvtools::WriteTake3D);
}

}  // namespace zqtool
