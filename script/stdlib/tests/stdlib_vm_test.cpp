// The libraries as scripts see them, on a real VM: error texts, stack balance, files, blobs
// from C and the aux handlers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"

// LeakSanitizer's check on demand, in the builds that have it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

std::string g_out;

void Print(HSQUIRRELVM, const SQChar* format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) g_out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

class StdlibVm : public ::testing::Test {
protected:
    void SetUp() override {
        v_ = sq_open(1024);
        ASSERT_NE(v_, nullptr);
        g_out.clear();
        sq_setprintfunc(v_, Print, Print);
        sq_pushroottable(v_);
        SQInteger top = sq_gettop(v_);
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_bloblib(v_)));
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_iolib(v_)));
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_mathlib(v_)));
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_stringlib(v_)));
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_systemlib(v_)));
        EXPECT_EQ(sq_gettop(v_), top);  // registration leaves the stack as it was
        sq_pop(v_, 1);
        dir_ = std::filesystem::temp_directory_path() / ("qv_stdlib_vm_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (v_) sq_close(v_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Runs a script and returns what it printed; an uncaught error ends the text with "!<error>".
    std::string Run(const std::string& src) {
        g_out.clear();
        SQInteger top = sq_gettop(v_);
        if (SQ_FAILED(
                sq_compilebuffer(v_, src.c_str(), static_cast<SQInteger>(src.size()), "test", SQFalse))) {
            sq_settop(v_, top);
            return "compile error";
        }
        sq_pushroottable(v_);
        if (SQ_FAILED(sq_call(v_, 1, SQFalse, SQFalse))) {
            sq_getlasterror(v_);
            const SQChar* e = nullptr;
            sq_getstring(v_, -1, &e);
            g_out += std::string("!") + (e ? e : "?");
        }
        sq_settop(v_, top);
        return g_out;
    }
    // The same within the fuzz targets' step budget of 20000.
    std::string RunBudgeted(const std::string& src) {
        sqx_setstepbudget(v_, 20000);
        std::string out = Run(src);
        sqx_setstepbudget(v_, 0);
        return out;
    }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    HSQUIRRELVM v_ = nullptr;
    std::filesystem::path dir_;
};

// Each line catches one error and prints its text.
TEST_F(StdlibVm, ErrorTexts) {
    struct Case {
        const char* expr;
        const char* error;
    } cases[] = {
        {"format(\"%d\", \"x\")", "integer expected for the specified format"},
        {"format(\"%d %d\", 1)", "not enough paramters for the given format string"},
        {"format(\"%100s\", \"x\")", "width format too long"},
        {"format(\"%q\", 1)", "invalid format"},
        {"split(\"a,b\", \"\")", "empty separators string"},
        {"regexp(\"a**\")", "unexpected character"},
        {"regexp(\"(a\")", "expected paren"},
        {"blob(-1)", "cannot create blob with negative size"},
        {"blob(2).readn('q')", "invalid format"},
        {"blob(0).readblob(4)", "no data left to read"},
        {"blob(2).seek(0, 'x')", "invalid origin"},
        {"blob(2)[2] = 1", "index out of range"},
        {"file(\"/nonexistent/qv/x\", \"rb\")", "cannot open file"},
        {"file(\"x\", \"q\")", "cannot open file"},
        {"loadfile(\"/nonexistent/qv/x.nut\")", "cannot open the file"},
        {"remove(\"/nonexistent/qv/x\")", "remove() failed"},
        {"rename(\"/nonexistent/qv/x\", \"/nonexistent/qv/y\")", "rename() failed"},
        {"clone stdout", "this object cannot be cloned"},
        // a constructor called on another class's instance would swap that instance's native part
        {"blob.constructor.call(regexp(\"a\"), 1)", "invalid type tag"},
        {"regexp.constructor.call(blob(1), \"a\")", "invalid type tag"},
        {"file.constructor.call(blob(1), \"/nonexistent/qv/x\", \"rb\")", "invalid type tag"},
    };
    for (const Case& c : cases) {
        std::string src = std::string("try { ") + c.expr + "; print(\"no error\"); } catch (e) { print(e); }";
        EXPECT_EQ(Run(src), c.error) << c.expr;
    }
}

// search() gives the match's own offsets; capture() reads a group that took no part, or took
// nothing, as [0,0], the whole match included.
TEST_F(StdlibVm, RegexpSearchAndCaptureOffsets) {
    EXPECT_EQ(Run("local r = regexp(\"c*\").search(\"ab\", 1); print(r.begin + \"-\" + r.end);"), "1-1");
    EXPECT_EQ(Run("local c = regexp(\"c*\").capture(\"ab\", 1); print(c[0].begin + \"-\" + c[0].end);"), "0-0");
    EXPECT_EQ(Run("foreach (c in regexp(\"(x)?(y)(a*)\").capture(\"zy\")) print(c.begin + \"-\" + c.end + \" \");"),
              "1-2 0-0 1-2 0-0 ");
    EXPECT_EQ(Run("print(regexp(\"a.\").search(\"a\").end);"), "2");  // '.' took the NUL
}

TEST_F(StdlibVm, ClosedFileIsInvalidAndSeekReportsFailure) {
    std::string p = Path("closed.bin");
    EXPECT_EQ(Run("local f = file(@\"" + p +
                  "\", \"wb+\"); f.writen(7, 'i');"
                  "print(f.seek(0) + \" \" + f.seek(-1) + \" \" + f.tell() + \";\");"
                  "f.close(); try { f.readn('i'); } catch (e) { print(e); }"),
              "0 -1 0;the stream is invalid");
    EXPECT_EQ(Run("print(typeof stdout + \" \" + typeof regexp(\"a\") + \" \" + typeof blob());"),
              "file regexp blob");
}

TEST_F(StdlibVm, ClosureWrittenToFileLoadsAndRuns) {
    std::string p = Path("fn.cnut");
    EXPECT_EQ(Run("writeclosuretofile(@\"" + p +
                  "\", function(a) { return a * 3; });"
                  "print(loadfile(@\"" +
                  p + "\")(14));"),
              "42");
    FILE* f = std::fopen(p.c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::fgetc(f), 0xFA);
    std::fclose(f);
    // A closure that cannot be written leaves the file that was there.
    EXPECT_EQ(Run("try { writeclosuretofile(@\"" + p + "\", print); } catch (e) { print(\"refused \"); }"
                  "print(loadfile(@\"" + p + "\")(14));"),
              "refused 42");
}

TEST_F(StdlibVm, DoFileUsesCallersThisAndSkipsUtf8Bom) {
    std::string p = Path("bom.nut");
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("\xEF\xBB\xBF::x <- 5; return x + 1;", f);
    std::fclose(f);
    EXPECT_EQ(Run("print(dofile(@\"" + p + "\") + \" \" + x);"), "6 5");
}

TEST_F(StdlibVm, BlobFromC) {
    SQInteger top = sq_gettop(v_);
    auto* data = static_cast<unsigned char*>(sqstd_createblob(v_, 3));
    ASSERT_TRUE(data);
    EXPECT_EQ(sq_gettop(v_), top + 1);
    data[0] = 1;
    data[2] = 3;
    SQUserPointer p = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v_, -1, &p)));
    EXPECT_EQ(p, data);
    EXPECT_EQ(sqstd_getblobsize(v_, -1), 3);
    sq_pushstring(v_, "b", -1);
    sq_push(v_, -2);
    sq_pushroottable(v_);
    sq_push(v_, -3);
    sq_push(v_, -3);
    sq_newslot(v_, -3, SQFalse);
    sq_settop(v_, top);
    EXPECT_EQ(Run("print(b.len() + \":\" + b[0] + b[1] + b[2]);"), "3:103");
    sq_pushinteger(v_, 5);
    EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v_, -1, &p)));
    EXPECT_EQ(sqstd_getblobsize(v_, -1), -1);
    sq_settop(v_, top);
}

// A blob written into itself at its end doubles, though growing moves its bytes.
TEST_F(StdlibVm, BlobWrittenIntoItself) {
    EXPECT_EQ(Run("local b = blob(0); b.writen(0x04030201, 'i'); b.writeblob(b); b.writeblob(b);"
                  "print(b.len() + \":\"); foreach (x in b) print(x);"),
              "16:1234123412341234");
}

// A constructor run again on a live object frees the native part it replaces, and the
// object goes on with the new one. The file row shows it in any build: the replaced file is closed,
// so what was written to it is on disk. LeakSanitizer, where the build has it, sees the rest.
TEST_F(StdlibVm, ConstructorRunAgainFreesWhatItReplaces) {
    const std::string first = "@\"" + Path("first.bin") + "\"";
    const std::string second = "@\"" + Path("second.bin") + "\"";
    struct Case {
        std::string src;
        const char* out;
    } cases[] = {
        {"local b = blob(4); for (local i = 0; i < 100; i++) b.constructor(1024); print(b.len());", "1024"},
        {"local r = regexp(\"a\"); for (local i = 0; i < 100; i++) r.constructor(\"b+\");"
         "print(r.match(\"bb\"));",
         "true"},
        {"local f = file(" + first + ", \"wb\"); f.writen(7, 'i');" +
             "for (local i = 0; i < 100; i++) f.constructor(" + second + ", \"wb\");" + "print(file(" +
             first + ", \"rb\").len());",
         "4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.src), c.out) << c.src;
        if (__lsan_do_recoverable_leak_check) {
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << c.src;
        }
    }
}

// A budgeted run pays for the bytes of a blob it makes, resizes, clones, writes or reads before
// the work is done: each script ends with the budget error instead of doing what it cannot pay for.
TEST_F(StdlibVm, StepBudgetPaysForBlobBytesBeforeTheWork) {
    ASSERT_EQ(Run("big <- blob(8 << 20);"), "");  // more than 20000 steps pay for
    const char* cases[] = {
        "blob(1 << 30);",
        "blob(0).resize(1 << 30);",
        "local b = clone ::big;",
        "blob(0).writeblob(::big);",
        "::big.seek(0); ::big.readblob(::big.len());",
        "::big.swap2();",
        "::big.swap4();",
    };
    for (const char* src : cases) EXPECT_EQ(RunBudgeted(src), "!step budget exceeded") << src;
}

// A budgeted run pays for a regexp's matching as it goes, for what a format string can print
// before printing it and for split's pieces before making them: a hostile pattern, a wide format
// or a string of many pieces ends with the budget error, while everyday calls go through.
TEST_F(StdlibVm, StepBudgetPaysForStringLibraryWork) {
    ASSERT_EQ(Run("text <- \"a\"; for (local i = 0; i < 11; i++) ::text += ::text;"      // 2 KB
                  "wide <- \"%.99f\"; for (local i = 0; i < 16; i++) ::wide += ::wide;"  // 64K conversions
                  "groups <- \"(a)\"; for (local i = 0; i < 12; i++) ::groups += ::groups;"   // 4096 groups
                  "pieces <- \"a,\"; for (local i = 0; i < 15; i++) ::pieces += ::pieces;"),  // 32K pieces
              "");
    const char* cases[] = {
        "local r = regexp(\"(a*)*b\"); for (local i = 0; i < 10; i++) r.search(::text);",
        "local r = regexp(\"(a*)*b\"); for (local i = 0; i < 10; i++) r.capture(::text);",
        "local r = regexp(\"a*(a*c)\"); for (local i = 0; i < 10; i++) r.match(::text);",
        "local r = regexp(::groups); for (local i = 0; i < 1000; i++) r.capture(\"x\");",
        "format(::wide);",
        "split(::pieces, \",\");",
    };
    for (const char* src : cases) EXPECT_EQ(RunBudgeted(src), "!step budget exceeded") << src;
    EXPECT_EQ(RunBudgeted("print(format(\"%5.2f;\", 1.5) + regexp(\"a+\").search(\"baa\").begin);"), " 1.50;1");
}

TEST_F(StdlibVm, FilesAndScriptsFromC) {
    SQInteger top = sq_gettop(v_);
    FILE* tmp = std::tmpfile();
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v_, tmp, SQTrue)));
    SQFILE back = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v_, -1, &back)));
    EXPECT_EQ(back, tmp);
    sq_settop(v_, top);  // the object owns the file and closes it

    std::string p = Path("ret.nut");
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("return this.k * 2;", f);
    std::fclose(f);
    sq_newtable(v_);
    sq_pushstring(v_, "k", -1);
    sq_pushinteger(v_, 21);
    sq_newslot(v_, -3, SQFalse);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v_, p.c_str(), SQTrue, SQFalse)));
    ASSERT_EQ(sq_gettop(v_), top + 2);  // this stays, the result is pushed
    SQInteger r = 0;
    sq_getinteger(v_, -1, &r);
    EXPECT_EQ(r, 42);
    sq_settop(v_, top + 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v_, p.c_str(), SQFalse, SQFalse)));
    EXPECT_EQ(sq_gettop(v_), top + 1);
    EXPECT_TRUE(SQ_FAILED(sqstd_dofile(v_, Path("missing.nut").c_str(), SQTrue, SQFalse)));
    EXPECT_EQ(sq_gettop(v_), top + 1);
    EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v_, Path("missing.nut").c_str(), SQFalse)));
    EXPECT_EQ(sq_gettop(v_), top + 1);
    sq_settop(v_, top);
}

TEST_F(StdlibVm, FormatFromC) {
    SQInteger top = sq_gettop(v_);
    sq_pushstring(v_, "%s=%03d", -1);
    sq_pushstring(v_, "n", -1);
    sq_pushinteger(v_, 7);
    SQChar* out = nullptr;
    SQInteger len = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v_, top + 1, &len, &out)));
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "n=007");
    sq_settop(v_, top);
}

TEST_F(StdlibVm, SystemAndDate) {
    ::setenv("QV_STDLIB_TEST_VAR", "value 1", 1);
    std::string a = Path("a.txt"), b = Path("b.txt");
    EXPECT_EQ(Run("print(getenv(\"QV_STDLIB_TEST_VAR\"));"), "value 1");
    EXPECT_EQ(Run("local f = file(@\"" + a + "\", \"w\"); f.close(); rename(@\"" + a + "\", @\"" + b +
                  "\"); print(remove(@\"" + b + "\") == null);"),
              "true");
    EXPECT_EQ(
        Run("local d = date(86400 * 365 + 3661, 'u');"
            "print(d.year + \" \" + d.month + \" \" + d.day + \" \" + d.hour + \":\" + d.min + \":\" + d.sec"
            " + \" \" + d.wday + \" \" + d.yday);"),
        "1971 0 1 1:1:1 5 0");
    EXPECT_EQ(Run("print(RAND_MAX + \" \" + (rand() <= RAND_MAX) + \" \" + abs(-2147483647 - 1));"),
              "32767 true -2147483648");
}

TEST_F(StdlibVm, ErrorHandlersPrintTheErrorAndTheCallStack) {
    sqstd_seterrorhandlers(v_);
    std::string src = "function inner() { throw \"boom\"; } inner();";
    SQInteger top = sq_gettop(v_);
    ASSERT_TRUE(SQ_SUCCEEDED(
        sq_compilebuffer(v_, src.c_str(), static_cast<SQInteger>(src.size()), "err.nut", SQTrue)));
    sq_pushroottable(v_);
    g_out.clear();
    EXPECT_TRUE(SQ_FAILED(sq_call(v_, 1, SQFalse, SQTrue)));
    sq_settop(v_, top);
    EXPECT_NE(g_out.find("AN ERROR HAS OCCURED [boom]"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("CALLSTACK"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("*FUNCTION [inner()] err.nut line [1]"), std::string::npos) << g_out;

    // An uncaught error raised in a sort comparator names the comparator's line.
    g_out.clear();
    src = "function by_points(a, b) {\n  return a.points - b.ponits;\n}\n[{ points = 1 }, { points = 2 }].sort(by_points);";
    ASSERT_TRUE(SQ_SUCCEEDED(
        sq_compilebuffer(v_, src.c_str(), static_cast<SQInteger>(src.size()), "sort.nut", SQTrue)));
    sq_pushroottable(v_);
    EXPECT_TRUE(SQ_FAILED(sq_call(v_, 1, SQFalse, SQTrue)));
    sq_settop(v_, top);
    EXPECT_NE(g_out.find("*FUNCTION [by_points()] sort.nut line [2]"), std::string::npos) << g_out;
    EXPECT_EQ(g_out.find("AN ERROR HAS OCCURED"), g_out.rfind("AN ERROR HAS OCCURED")) << g_out;

    // Errors caught around a metamethod, a library callback, a call that does not start and a
    // native reached through call print nothing; nor do errors dropped by the class `_inherited`
    // makes anyway and by the debug hook.
    g_out.clear();
    src = "class M { function _add(o) { throw \"no\"; } }"
          "function two(a, b) {}"
          "class B { function _inherited(attrs) { throw \"no\"; } }"
          "for (local i = 0; i < 3; i++) {"
          "  try { M() + 1; } catch (e) {} try { [1].map(function(x) { throw \"no\"; }); } catch (e) {}"
          "  try { two.call(this); } catch (e) {} try { compilestring.call(this, \"local = 1\"); } catch (e) {}"
          "  try { compilestring.acall([this, \"local = 1\"]); } catch (e) {}"
          "  local C = class extends B {};"
          "  setdebughook(function(type, src, line, name) { throw \"no\"; }); two(1, 2); setdebughook(null); }";
    ASSERT_TRUE(SQ_SUCCEEDED(
        sq_compilebuffer(v_, src.c_str(), static_cast<SQInteger>(src.size()), "caught.nut", SQTrue)));
    sq_pushroottable(v_);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQTrue)));
    sq_settop(v_, top);
    EXPECT_EQ(g_out, "");

    g_out.clear();
    std::string bad = "local = ;";
    EXPECT_TRUE(
        SQ_FAILED(sq_compilebuffer(v_, bad.c_str(), static_cast<SQInteger>(bad.size()), "bad.nut", SQTrue)));
    EXPECT_EQ(g_out.rfind("bad.nut line = (1)", 0), 0u) << g_out;
    sq_settop(v_, top);
}

}  // namespace

namespace {

// The engine registers io before blob: both must end up with one blob class.
TEST(StdlibVmOrder, IoBeforeBlobSharesTheBlobClass) {
    HSQUIRRELVM v = sq_open(1024);
    ASSERT_NE(v, nullptr);
    g_out.clear();
    sq_setprintfunc(v, Print, Print);
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_iolib(v)));
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_bloblib(v)));
    sq_pop(v, 1);
    auto path = std::filesystem::temp_directory_path() / ("qv_stdlib_order_" + std::to_string(::getpid()));
    std::string src = "local f = file(@\"" + path.string() +
                      "\", \"wb+\"); f.writen(9, 'b'); f.seek(0);"
                      "local b = f.readblob(1); f.close(); print((b instanceof blob) + \" \" + b[0]);";
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), static_cast<SQInteger>(src.size()), "order", SQFalse)));
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(g_out, "true 9");
    sq_close(v);
    std::filesystem::remove(path);
}

}  // namespace
