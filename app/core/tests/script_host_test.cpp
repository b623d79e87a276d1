// Script host: CompileFile over a fixture package, NewThread, ShowCallStack and the error log.
#include "app/core/script_host.h"

#include <gtest/gtest.h>

#include "app/core/script_errors.h"
#include "app/core/script_guard.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "platform/log/log.h"
#include "script/sqrat/sqrat.h"

namespace {

// The source compiled to bytecode; empty while the VM cannot write bytecode yet.
std::string Bytecode(const std::string& source) {
    // Compiles in a VM of its own, opened with an initial stack of 64, so no fixture VM is
    // touched; sq_close at the end releases it.
    HSQUIRRELVM v = sq_open(64);
    std::string out;
    {
        // The Script sits in an inner block so it is destroyed before sq_close frees the VM it
        // refers to.
        Sqrat::Script script(v);
        script.CompileString(source, "compiled.nut");
        // When WriteBytecode throws a Sqrat::Exception, out stays empty; SetUp then packs a fixed
        // byte string as truncated.nut and BytecodeFileRunsWithRootAsThis skips itself.
        try {
            std::vector<std::uint8_t> bytes = script.WriteBytecode();
            // The bytes are copied into a std::string so they can be packed through qvtest::Bytes
            // like the text sources.
            out.assign(bytes.begin(), bytes.end());
        } catch (const Sqrat::Exception&) {
        }
    }
    sq_close(v);
    return out;
}

// Runs source in the VM; the test fails with the script's error.
void RunScript(HSQUIRRELVM v, const std::string& source) {
    Sqrat::Script script(v);
    std::string error;
    // ASSERT inside a void helper returns only from this helper on failure; the calling test goes
    // on, with the failure already recorded and the error text attached.
    ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
    ASSERT_TRUE(script.Run(error)) << error;
}

template <class T>
T RootValue(HSQUIRRELVM v, const char* name) {
    // Value-initialised so a missing or unconvertible slot yields T{} (0, false, empty string),
    // while the EXPECT records which name failed without stopping the test.
    T out{};
    EXPECT_TRUE(Sqrat::RootTable(v).GetValue(name, out)) << name;
    return out;
}

// Each test gets a package of seven scripts, mounted with the development key and installed as the
// process-wide package set, plus a VM made by CreateScriptVM.
class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both slots are set by the script itself, so a successful run of the compiled file shows
        // that it really ran and what `this` was.
        bytecode_ = Bytecode("::loaded_from <- \"bytecode\"; ::bc_this_is_root <- (this == getroottable());");
        // Half the bytecode, or a fixed three-byte string when no bytecode exists; either way the
        // case list expects loading it to fail.
        std::string truncated =
            bytecode_.empty() ? std::string("\xFA\xFA\x01") : bytecode_.substr(0, bytecode_.size() / 2);
        folder_.Pack(
            "qavrin.pak",
            {
                {"data/script/ok.nut",
                 qvtest::Bytes("value <- 42; ::this_is_root <- (this == getroottable());")},
                {"data/script/compiled.nut", qvtest::Bytes(bytecode_)},
                {"data/script/truncated.nut", qvtest::Bytes(truncated)},
                {"data/script/fafa.nut", qvtest::Bytes("\xFA\xFA print(1);")},
                {"data/script/empty.nut", {}},
                {"data/script/half.nut",
                 qvtest::Bytes(
                     "function before() { return 7; }\n::early <- 1;\nthrow \"stop here\";\n::late <- 2;\n")},
                {"data/script/syntax.nut", qvtest::Bytes("function ( {")},
            });
        // The key is a fixture member, so the object whose address Mount receives lives as long as
        // the mounted set_.
        key_ = qvtest::DevPublicKey();
        ASSERT_TRUE(set_.Mount(folder_.Path("qavrin.pak").c_str(), &key_));
        // CompileFile reads through the installed set; TearDown uninstalls it before set_ is
        // destroyed.
        ZQ4::SetPackageSet(&set_);
        Varnok::ResetScriptErrors();  // each test's errors are first occurrences
        v_ = Varnok::CreateScriptVM();
    }
    void TearDown() override {
        // If an ASSERT in SetUp failed before CreateScriptVM ran, v_ is still null and must not be
        // closed.
        if (v_ != nullptr) sq_close(v_);
        ZQ4::SetPackageSet(nullptr);
    }

    // Every compile through this helper also checks that CompileFile left the VM stack at the
    // height it found, on success and failure alike.
    bool Compile(const char* path, HSQOBJECT table) {
        SQInteger top = sq_gettop(v_);
        bool ok = Varnok::CompileFile(v_, path, table);
        EXPECT_EQ(sq_gettop(v_), top) << path;
        return ok;
    }
    // A reset object has type null; the tests below show that passing it as the table runs the
    // file with the root table as `this`.
    static HSQOBJECT Null() {
        HSQOBJECT o;
        sq_resetobject(&o);
        return o;
    }

    std::string bytecode_;
    qvtest::PackageFolder folder_;
    ZQ4::PackageKey key_;
    ZQ4::PackageSet set_;
    HSQUIRRELVM v_ = nullptr;
};

TEST_F(ScriptHostTest, CompileFileResultsLeaveTheStackAsFound) {
    struct Case {
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"data/script/ok.nut", true},         {"data/script/empty.nut", true},  // an empty closure runs
        {"data/script/missing.nut", false},                                     // does not open
        {"data/script/fafa.nut", false},                                        // tagged as bytecode, is not
        {"data/script/truncated.nut", false},                                   // bytecode cut short
        {"data/script/syntax.nut", false},                                      // compile error
        {"data/script/half.nut", false},                                        // runtime error
    };
    // All cases run in one VM, so root slots set by an earlier case (ok.nut's value) stay in place
    // for the later ones.
    for (const Case& c : cases) {
        EXPECT_EQ(Compile(c.path, Null()), c.expected) << c.path;
    }
}

TEST_F(ScriptHostTest, BytecodeFileRunsWithRootAsThis) {
    if (bytecode_.empty()) GTEST_SKIP() << "the VM does not write bytecode yet";
    ASSERT_TRUE(Compile("data/script/compiled.nut", Null()));
    // loaded_from can only be "bytecode" if the bytecode itself was loaded and run, since no text
    // source sets it.
    EXPECT_EQ(RootValue<std::string>(v_, "loaded_from"), "bytecode");
    EXPECT_TRUE(RootValue<bool>(v_, "bc_this_is_root"));
}

TEST_F(ScriptHostTest, NullTableRunsWithRootAsThisAndATableIsThis) {
    ASSERT_TRUE(Compile("data/script/ok.nut", Null()));
    EXPECT_EQ(RootValue<int>(v_, "value"), 42);
    EXPECT_TRUE(RootValue<bool>(v_, "this_is_root"));

    Sqrat::Table table(v_);
    // The raw handle stays valid because the Sqrat::Table holds its own reference for the rest of
    // the test.
    HSQOBJECT t = table.GetObject();
    ASSERT_TRUE(Compile("data/script/ok.nut", t));
    int value = 0;
    EXPECT_TRUE(table.GetValue("value", value));
    EXPECT_EQ(value, 42);
    // ::this_is_root always writes into the root table, so the first run's true is overwritten by
    // the second run's false, where `this` was the given table.
    EXPECT_FALSE(RootValue<bool>(v_, "this_is_root"));
}

TEST_F(ScriptHostTest, ErrorAtLoadTimeKeepsEarlierDefinitions) {
    EXPECT_FALSE(Compile("data/script/half.nut", Null()));
    EXPECT_EQ(RootValue<int>(v_, "early"), 1);
    EXPECT_FALSE(Sqrat::RootTable(v_).HasSlot("late"));
    RunScript(v_, "::from_before <- before();");
    EXPECT_EQ(RootValue<int>(v_, "from_before"), 7);
}

TEST_F(ScriptHostTest, ScriptFormChecksItsArgumentCount) {
    Sqrat::Table varnok(v_);
    // The registered functions are bound into a table of their own, which is then exposed to
    // scripts as the root slot varnok.
    Varnok::RegisterScriptHostFunctions(varnok);
    Sqrat::RootTable(v_).Bind("varnok", varnok);
    RunScript(v_,
              "::ok <- varnok.CompileFile(\"data/script/ok.nut\", null);\n"
              "::missing <- varnok.CompileFile(\"data/script/none.nut\", null);\n"
              "try { varnok.CompileFile(\"data/script/ok.nut\"); } catch (e) { ::count_error <- e; }\n");
    EXPECT_TRUE(RootValue<bool>(v_, "ok"));
    EXPECT_FALSE(RootValue<bool>(v_, "missing"));
    EXPECT_EQ(RootValue<std::string>(v_, "count_error"), "wrong number of parameters");
}

// NewThread and ShowCallStack are called below as root globals, while the varnok table here is
// never bound into the root table.
class ScriptRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        v_ = Varnok::CreateScriptVM();
        Sqrat::Table varnok(v_);
        Varnok::RegisterScriptHostFunctions(varnok);
    }
    void TearDown() override { sq_close(v_); }
    HSQUIRRELVM v_ = nullptr;
};

// Trace: call(10) runs body(10), which yields 11 through suspend, so first is 11 and the thread is
// suspended; wakeup(5) makes suspend return 5, body returns 10, and the finished thread is idle.
TEST_F(ScriptRootTest, NewThreadRunsYieldsAndResumes) {
    RunScript(v_,
              "function body(a) { local b = ::suspend(a + 1); return b * 2; }\n"
              "local t = NewThread(body, 64);\n"
              "::first <- t.call(10);\n"
              "::state <- t.getstatus();\n"
              "::second <- t.wakeup(5);\n"
              "::after <- t.getstatus();\n");
    EXPECT_EQ(RootValue<int>(v_, "first"), 11);
    EXPECT_EQ(RootValue<std::string>(v_, "state"), "suspended");
    EXPECT_EQ(RootValue<int>(v_, "second"), 10);
    EXPECT_EQ(RootValue<std::string>(v_, "after"), "idle");
}

TEST_F(ScriptRootTest, NewThreadRefusesWrongArgumentTypes) {
    RunScript(v_,
              "try { NewThread(\"body\", 64); } catch (e) { ::closure_error <- e; }\n"
              "try { NewThread(function() {}, \"big\"); } catch (e) { ::size_error <- e; }\n");
    // The messages show each argument's expected type being checked: the first must be a closure,
    // the second an integer.
    EXPECT_EQ(RootValue<std::string>(v_, "closure_error"), "wrong type (closure expected, got string)");
    EXPECT_EQ(RootValue<std::string>(v_, "size_error"), "wrong type (integer expected, got string)");
}

TEST_F(ScriptRootTest, CallStackText) {
    struct Case {
        const char* setup;
        const char* expected;
    };
    const Case cases[] = {
        {"", "================\n"},
        {"::debug_call_stack_name <- [];", "================\n"},
        {"::debug_call_stack_name <- \"not an array\";", "================\n"},
        {"::debug_call_stack_name <- [\"main\", \"100%s%d\"];"
         "::debug_call_stack_line <- [12, 3];"
         "::debug_call_stack_file <- [\"boot.nut\", \"a.nut\"];",
         "================\nCallStack\n"
         "Func=main : Line=12 : File=boot.nut\n"
         "Func=100%s%d : Line=3 : File=a.nut\n"
         "================\n"},
        // Entries missing from any array are skipped; a name that is not a string prints null.
        {"::debug_call_stack_name <- [\"a\", 5, \"c\"];"
         "::debug_call_stack_line <- [1, 2];"
         "::debug_call_stack_file <- [\"x.nut\", \"y.nut\", \"z.nut\"];",
         "================\nCallStack\n"
         "Func=a : Line=1 : File=x.nut\n"
         "Func=null : Line=2 : File=y.nut\n"
         "================\n"},
        {"::debug_call_stack_name <- [\"a\"];", "================\nCallStack\n================\n"},
    };
    // Before each case the three root arrays are deleted, so no case sees arrays left by the
    // previous one.
    for (const Case& c : cases) {
        RunScript(
            v_,
            "foreach (k in [\"debug_call_stack_name\", \"debug_call_stack_line\", \"debug_call_stack_file\"])"
            " if (k in getroottable()) delete getroottable()[k];");
        RunScript(v_, c.setup);
        // The "100%s%d" case shows that names are printed as text, not used as a format string.
        EXPECT_EQ(Varnok::CallStackText(v_), c.expected) << c.setup;
    }
    // After the loop only the one-name array from the last case remains, so ShowCallStack prints
    // the header-only form and then returns null.
    testing::internal::CaptureStdout();
    RunScript(v_, "::shown <- ShowCallStack();");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "================\nCallStack\n================\n");
    Sqrat::Object shown = Sqrat::RootTable(v_).GetSlot("shown");
    // A VM-bound object of type null shows that the slot was set and holds null, rather than being
    // absent.
    EXPECT_NE(shown.GetVM(), nullptr);
    EXPECT_EQ(shown.GetType(), OT_NULL);
}

class ScriptLogTest : public ScriptHostTest {
protected:
    void SetUp() override {
        // The log is enabled and the sink set before the base SetUp, so a report made while the
        // fixture builds its VM also lands in log_.
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view line) { log_ += line; });
        ScriptHostTest::SetUp();
    }
    void TearDown() override {
        // The VM is closed before the sink is removed; the sink's lambda captures this, so it must
        // be gone before the fixture is.
        ScriptHostTest::TearDown();
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
    }
    std::string log_;
};

TEST_F(ScriptLogTest, CompileAndRuntimeErrorsReachTheLogWithFileAndLine) {
    EXPECT_FALSE(Compile("data/script/syntax.nut", Null()));
    EXPECT_NE(log_.find("data/script/syntax.nut:1"), std::string::npos) << log_;
    log_.clear();
    EXPECT_FALSE(Compile("data/script/half.nut", Null()));
    EXPECT_NE(log_.find("stop here"), std::string::npos) << log_;
    EXPECT_NE(log_.find("data/script/half.nut:3"), std::string::npos) << log_;
}

// The start-up line's place: file:line:column of a compile error, file:line of a raise.
TEST_F(ScriptHostTest, AFailedFileNamesThePlace) {
    const struct {
        const char* path;
        const char* why;
    } cases[] = {
        {"data/script/syntax.nut", "does not compile: data/script/syntax.nut:1:11: expected 'IDENTIFIER'"},
        {"data/script/half.nut", "failed: data/script/half.nut:3: stop here"},
        {"data/script/absent.nut", "cannot be read"},
    };
    for (const auto& c : cases) {
        std::string why;
        // On failure RunStartScript returns false and writes the reason into why.
        EXPECT_FALSE(Varnok::RunStartScript(v_, c.path, Null(), &why)) << c.path;
        // rfind(x, 0) == 0 is a prefix test: why must start with the expected text, and anything
        // after it is allowed.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

// Without the log the program prints nothing of a script's but the first of each distinct runtime
// error (message and place), with its stack; with it, repeats are counted at 10, 100, ... and at the
// end. A script's own print and compile errors (a caught compilestring's too) stay silent without
// the log; with it every compile error is a line.
TEST(ScriptErrorReports, FirstOccurrencesAlwaysRepeatsCountedWithTheLog) {
    // Each pass resets the error record and makes a fresh VM, so both passes count first
    // occurrences from nothing.
    for (bool logOn : {false, true}) {
        SCOPED_TRACE(logOn ? "with the log" : "without the log");
        platform::log::SetEnabled(logOn);
        Varnok::ResetScriptErrors();
        HSQUIRRELVM v = Varnok::CreateScriptVM();
        // With no print function set on the VM, the script's print("quiet") has nowhere to write,
        // so it never reaches out.
        EXPECT_EQ(sq_getprintfunc(v), nullptr);
        std::string out;
        platform::log::SetSink([&out](std::string_view text) { out += text; });
        {
            Sqrat::Script script(v);
            std::string error;
            EXPECT_FALSE(script.CompileString("local x = ;", error, "bad.nut"));
            ASSERT_TRUE(script.CompileString(
                "try { compilestring(\"local y = ;\", \"cs2.nut\"); } catch (e) {}", error, "cs.nut"));
            ASSERT_TRUE(script.Run(error));
            ASSERT_TRUE(script.CompileString(
                "function f(n) {\n  if (n == 3) throw \"three\";\n  throw \"boom\";\n}\n", error,
                "boom.nut"));
            ASSERT_TRUE(script.Run(error));
            ASSERT_TRUE(script.CompileString("print(\"quiet\");", error, "print.nut"));
            ASSERT_TRUE(script.Run(error));
            Sqrat::Function f = Sqrat::RootTable(v).GetFunction("f");
            // Of 25 calls, n == 3 raises "three" once and the other 24 raise "boom"; with the log,
            // the 10th boom reports 9 repeats and the final summary reports the remaining 14 of
            // the 23.
            for (int n = 0; n < 25; ++n) {
                // RunGuarded returns false because every call raises.
                EXPECT_FALSE(Varnok::RunGuarded("f", v, [&] { f.Execute(n); }));
            }
        }
        // Reports the repeats counted since the last threshold; without the log it adds nothing.
        Varnok::SummariseRepeatedScriptErrors();
        platform::log::SetSink({});
        // One block each: the message, where the call came from, the stack where it was raised.
        const std::string where = "error in f (the program goes on)\n";
        const std::string boom = "script runtime error: boom\n" + where + "  at f (boom.nut:3)\n";
        const std::string three = "script runtime error: three\n" + where + "  at f (boom.nut:2)\n";
        if (!logOn) {
            EXPECT_EQ(out, boom + three);
        } else {
            const std::string again = "script runtime error: boom (boom.nut:3) again ";
            EXPECT_EQ(out,
                      "script compile error: bad.nut:1:11: expression expected\n"
                      "script compile error: cs2.nut:1:11: expression expected\n" +
                          boom + three + again + "9 times\n" + again + "14 times\n");
        }
        sq_close(v);
    }
    platform::log::SetEnabled(false);
    Varnok::ResetScriptErrors();
}

// A VM made as the program makes it; the reports it prints without the log gather in out_.
class ScriptReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is switched off before the VM is made, so out_ holds only what the program
        // prints without it.
        platform::log::SetEnabled(false);
        Varnok::ResetScriptErrors();
        v_ = Varnok::CreateScriptVM();
        // The sink is set after the VM is created.
        platform::log::SetSink([this](std::string_view text) { out_ += text; });
    }
    void TearDown() override {
        platform::log::SetSink({});
        sq_close(v_);
        Varnok::ResetScriptErrors();
    }
    void Define(const std::string& source, const char* file) {
        Sqrat::Script script(v_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, file)) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    // Fetches a root function defined by Define for calling from C++.
    Sqrat::Function Fn(const char* name) { return Sqrat::RootTable(v_).GetFunction(name); }

    HSQUIRRELVM v_ = nullptr;
    std::string out_;
};

// A raise the handler recorded and a script then caught names no later failure of the same text:
// that failure is reported as what it is, without the caught raise's place.
TEST_F(ScriptReportTest, ACaughtRaiseNamesNoLaterFailure) {
    Define("function by_score(a, b) {\n  throw \"no score\";\n}\n"
           "function rank() {\n  try { by_score.call(this, 1, 2); } catch (e) {}\n}\n",
           "rank.nut");
    Sqrat::Function rank = Fn("rank");
    // The raise inside by_score is caught by the script itself; the C++ exception thrown after it
    // carries the same text, "no score", and so is reported on its own.
    EXPECT_FALSE(Varnok::RunGuarded("rank", v_, [&] {
        rank.Execute();
        throw std::runtime_error("no score");
    }));
    // A single line with no "script runtime error" block and no stack: the caught raise's place is
    // not attached.
    EXPECT_EQ(out_, "error in rank (the program goes on): no score\n");
}

// One place raising a new message every time prints ten reports and one line, and keeps none of
// the rest: a thousand more from it leave room for another place's first error.
TEST_F(ScriptReportTest, ANoisyPlaceHidesNoOtherPlacesFirstError) {
    Define("function noisy(n) {\n  throw \"enemy \" + n;\n}\nfunction other() {\n  throw \"other\";\n}\n",
           "noisy.nut");
    Sqrat::Function noisy = Fn("noisy"), other = Fn("other");
    for (int n = 0; n < 1100; ++n) EXPECT_FALSE(Varnok::RunGuarded("noisy", v_, [&] { noisy.Execute(n); }));
    EXPECT_FALSE(Varnok::RunGuarded("other", v_, [&] { other.Execute(); }));
    std::string expected;
    for (int n = 0; n < 10; ++n)
        expected += "script runtime error: enemy " + std::to_string(n) +
                    "\nerror in noisy (the program goes on)\n  at noisy (noisy.nut:2)\n";
    // After ten distinct errors from one place, a single line says the rest from there go to the
    // log; the other 1090 leave no trace.
    expected +=
        "more than 10 distinct script errors from noisy.nut:2: the rest from there are printed with --log\n";
    expected += "script runtime error: other\nerror in other (the program goes on)\n  at other (noisy.nut:5)\n";
    EXPECT_EQ(out_, expected);
}

}  // namespace
