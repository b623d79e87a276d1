// demo_take IN.json OUT: a take file of a 2D animation set from the take writer's readable JSON
// description (tools/writers/take_writer.h). Texture names are files beside the take file in the
// package.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/writers/take_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_take IN.json OUT\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "demo_take: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string json((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    qvtools::TakeFileSpec spec;
    std::string error;
    if (!qvtools::TakeFileFromJson(json, spec, error)) {
        std::fprintf(stderr, "demo_take: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const auto bytes = qvtools::WriteTakeFile(spec);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        std::fprintf(stderr, "demo_take: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
