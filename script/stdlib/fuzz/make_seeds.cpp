// Writes the seed corpora of the io and loadfile fuzz targets: script text, the same scripts as
// bytecode from the closure writer, and calls over data files. Usage: make_seeds DIR (creates
// DIR/<target>/).
#include <squirrel.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

SQInteger Append(SQUserPointer up, SQUserPointer p, SQInteger n) {
    auto* out = static_cast<Bytes*>(up);
    out->insert(out->end(), static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + n);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    const char* const scripts[] = {
        "local t = { a = 1, b = [1, 2.5, \"s\"] }; foreach (k, v in t) { try { throw k; } catch (e) {} }",
        "class A { x = 1; constructor(v) { x = v; } function get() { return x; } } return A(3).get();",
        "function gen(n) { for (local i = 0; i < n; i++) yield i; } local s = 0; foreach (v in gen(4)) s += v;",
    };
    HSQUIRRELVM v = sq_open(256);
    int i = 0;
    for (const char* text : scripts) {
        const std::string n = std::to_string(i++);
        Put(root / "qv_stdlib_loadfile_fuzz", "text" + n, Bytes(text, text + std::strlen(text)));
        Bytes marked = {0xEF, 0xBB, 0xBF};
        marked.insert(marked.end(), text, text + std::strlen(text));
        Put(root / "qv_stdlib_loadfile_fuzz", "marked" + n, marked);
        Bytes bytecode;
        if (SQ_FAILED(sq_compilebuffer(v, text, static_cast<SQInteger>(std::strlen(text)), "seed", SQFalse)) ||
            SQ_FAILED(sq_writeclosure(v, Append, &bytecode)))
            return 1;
        sq_pop(v, 1);
        Put(root / "qv_stdlib_loadfile_fuzz", "bytecode" + n, bytecode);
        // The io target: a run of calls over the bytecode as a data file.
        Bytes io = {16};
        for (std::uint8_t op = 0; op < 16; ++op) io.push_back(static_cast<std::uint8_t>(op * 9 + i));
        io.insert(io.end(), bytecode.begin(), bytecode.end());
        Put(root / "qv_stdlib_io_fuzz", "calls" + n, io);
    }
    sq_close(v);
    return 0;
}
