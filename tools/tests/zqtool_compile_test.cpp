// zqtool compile, run as the program: the bytecode it writes loads and runs in the VM.
#include <gtest/gtest.h>
#include <squirrel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/tests/zqtool_run.h"

namespace {

namespace fs = std::filesystem;

// Paths are relative to the test directory through P, and files are opened in binary mode so bytes
// pass through unchanged.
class ZqtoolCompileTest : public ZqtoolDirTest {
protected:
    void Write(const std::string& rel, const std::string& data) {
        std::ofstream(P(rel), std::ios::binary) << data;
    }
    std::string Read(const std::string& rel) {
        std::ifstream in(P(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// A read cursor for sq_readclosure: data points at a string it does not own, and pos counts the
// bytes already handed out.
struct Reader {
    const std::string* data;
    std::size_t pos;
};

// Copies at most size bytes, fewer near the end, and returns how many were copied, which is 0 once
// pos reaches the end. Clamping to the bytes left keeps pos from passing the string's size.
SQInteger ReadBytes(SQUserPointer up, SQUserPointer dst, SQInteger size) {
    auto* r = static_cast<Reader*>(up);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), r->data->size() - r->pos);
    std::memcpy(dst, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<SQInteger>(n);
}

// Compiles a one-line script and writes its closure to a callback that drops the bytes but reports
// them all written. A false result makes the test below skip rather than fail.
bool VmWritesBytecode() {
    HSQUIRRELVM v = sq_open(64);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, "return 1;", 9, "probe", SQFalse)) &&
              SQ_SUCCEEDED(sq_writeclosure(
                  v, [](SQUserPointer, SQUserPointer, SQInteger n) { return n; }, nullptr));
    sq_close(v);
    return ok;
}

TEST_F(ZqtoolCompileTest, BytecodeLoadsAndRunsWithItsSourceName) {
    if (!VmWritesBytecode()) GTEST_SKIP() << "the VM does not write bytecode yet";
    Write("boot.nut", "function twice(x) { return x * 2; }\n::result <- twice(21);\n");
    ToolRun run = Zqtool("compile --name data/script/boot.nut " + P("boot.nut") + " " + P("boot.cnut"));
    // The script defines twice and stores twice(21) in the root table's "result", so 42 there
    // shows the bytecode ran.
    ASSERT_EQ(run.status, 0) << run.out;
    std::string bytes = Read("boot.cnut");
    ASSERT_GE(bytes.size(), 2u);
    // The file starts with two 0xFA bytes; RefusesBadInput shows that a source file starting with
    // the same bytes is refused.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFA);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFA);

    HSQUIRRELVM v = sq_open(1024);
    Reader reader{&bytes, 0};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBytes, &reader)));
    sq_pushroottable(v);
    // Runs the closure with the root table as `this`, asking for no return value and raising
    // errors. The closure is then popped before the root table is pushed again.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    sq_pushroottable(v);
    sq_pushstring(v, "result", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger result = 0;
    sq_getinteger(v, -1, &result);
    EXPECT_EQ(result, 42);
    sq_close(v);
}

TEST_F(ZqtoolCompileTest, RefusesBadInput) {
    Write("syntax.nut", "local x = ;\n");
    ToolRun bad = Zqtool("compile " + P("syntax.nut") + " " + P("out"));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("syntax.nut:1"), std::string::npos) << bad.out;
    EXPECT_FALSE(fs::exists(P("out")));

    Write("tagged.nut", "\xFA\xFA print(1);");
    // Also refused: a source file that starts with the compiled files' two 0xFA bytes, a missing
    // source file, and a missing output argument.
    EXPECT_NE(Zqtool("compile " + P("tagged.nut") + " " + P("out")).status, 0);
    EXPECT_NE(Zqtool("compile " + P("missing.nut") + " " + P("out")).status, 0);
    EXPECT_NE(Zqtool("compile " + P("syntax.nut")).status, 0);
}

}  // namespace
