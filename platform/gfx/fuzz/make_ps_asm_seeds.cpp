// Writes the seed corpus of the assembly translator's fuzz target: every text of the translator's
// test tables, drawn and refused. Usage: make_ps_asm_seeds DIR.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gfx/tests/ps_asm_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int n = 0;
    auto write = [&](const char* text) {
        std::ofstream(dir / ("text" + std::to_string(n++)), std::ios::binary).write(text, std::strlen(text));
    };
    for (const auto& c : gfx::test::kPsAsmDrawCases) write(c.text);
    for (const auto& c : gfx::test::kPsAsmRefusedCases) write(c.text);
    return 0;
}
