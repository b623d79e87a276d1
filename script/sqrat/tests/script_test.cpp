// Script and VKLocalScript: source and bytecode, running with a table as this, errors as
// exceptions, and the memory reader the bytecode loader uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "script/sqrat/sqrat.h"
#include "script/sqrat/tests/vm_fixture.h"

namespace Sqrat {
namespace {

using testing::VmFixture;

// Over five bytes, a read of 3 copies 1, 2, 3. A read of 4 then returns only 2 bytes (4, 5), and a
// further read returns 0.
TEST(MemoryReader, CopiesWhatIsLeftThenNothing) {
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    MemoryReader r{bytes, sizeof bytes};
    std::uint8_t out[8] = {};
    EXPECT_EQ(ReadClosureFromMemory(&r, out, 3), 3);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(ReadClosureFromMemory(&r, out, 4), 2);  // only what is left
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(ReadClosureFromMemory(&r, out, 1), 0);
}

// Run(env) runs with env as this, so value <- lands in env and not in the root table. The
// temporary Script is compiled but never run. Recompiling script replaces its code, so rootValue
// ends as 2. An empty source runs without throwing.
TEST(Script, RunsSourceWithATableOrTheRootAsThis) {
    VmFixture vm;
    VKLocalScript script(vm.v);
    script.CompileString("value <- 5; function Twice() { return value * 2; }", "unit");
    Table env(vm.v);
    script.Run(env);
    int value = 0;
    EXPECT_TRUE(env.GetValue("value", value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(RootTable(vm.v).HasSlot("value"));
    EXPECT_EQ(env.GetFunction("Twice").Evaluate<int>(), 10);

    Script(vm.v).CompileString("::rootValue <- 1;");
    script.CompileString("::rootValue <- 2;");
    script.Run();
    EXPECT_EQ(vm.Eval("::rootValue"), "2");
    Script empty(vm.v);
    empty.CompileString("");
    EXPECT_NO_THROW(empty.Run());
}

// A compile error throws with non-empty VM text, and a script throw surfaces as its message. Slots
// set before the throw remain. Run(error) on a script never compiled returns false, and the stack
// top is back where it started.
TEST(Script, CompileAndRuntimeErrorsThrowWithTheVmText) {
    VmFixture vm;
    const SQInteger top = sq_gettop(vm.v);
    Script s(vm.v);
    try {
        s.CompileString("local = ;", "broken");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    s.CompileString("::before <- 1; throw \"stop\"; ::after <- 1;");
    try {
        s.Run();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "stop");
    }
    EXPECT_TRUE(RootTable(vm.v).HasSlot("before"));  // what ran before the error stays
    EXPECT_FALSE(RootTable(vm.v).HasSlot("after"));
    std::string error;
    EXPECT_FALSE(Script(vm.v).Run(error));
    EXPECT_EQ(sq_gettop(vm.v), top);
}

// WriteBytecode output is recognised by IsBytecode and loads again through CompileBuffer. Half the
// buffer throws and leaves the script null.
TEST(Script, BytecodeRoundTrip) {
    VmFixture vm;
    Script source(vm.v);
    source.CompileString("::fromBytecode <- 6 * 7;", "compiled");
    std::vector<std::uint8_t> code = source.WriteBytecode();
    ASSERT_TRUE(IsBytecode(code.data(), code.size()));

    VKLocalScript loaded(vm.v);
    loaded.CompileBuffer(code.data(), code.size(), "compiled");
    loaded.Run();
    EXPECT_EQ(vm.Eval("::fromBytecode"), "42");

    VKLocalScript cut(vm.v);
    EXPECT_THROW(cut.CompileBuffer(code.data(), code.size() / 2, "cut"), Exception);
    EXPECT_TRUE(cut.IsNull());
}

// Text starting with the bytes IsBytecode takes as the bytecode tag is refused: nothing runs, the
// script stays null and the stack is unchanged. Plain text through the same CompileBuffer compiles
// and runs.
TEST(Script, SourceStartingWithTheBytecodeTagIsRefused) {
    VmFixture vm;
    const SQInteger top = sq_gettop(vm.v);
    VKLocalScript fake(vm.v);
    const std::string text = "\xFA\xFA::x <- 1;";
    ASSERT_TRUE(IsBytecode(text.data(), text.size()));
    EXPECT_THROW(fake.CompileBuffer(text.data(), text.size(), "fake"), Exception);
    EXPECT_TRUE(fake.IsNull());
    EXPECT_FALSE(RootTable(vm.v).HasSlot("x"));
    EXPECT_EQ(sq_gettop(vm.v), top);
    const std::string plain = "::y <- 2;";
    EXPECT_FALSE(IsBytecode(plain.data(), plain.size()));
    fake.CompileBuffer(plain.data(), plain.size(), "plain");
    fake.Run();
    EXPECT_EQ(vm.Eval("::y"), "2");
}

}  // namespace
}  // namespace Sqrat
