// Act scripts driven from script text: building, callbacks, "CompileFile", text and stored form.
#include <gtest/gtest.h>

#include <cstring>

#include "act/core/binder_registrations.h"
#include "act/core/memory_file_io.h"
#include "act/core/script.h"
#include "act/core/sqrat_ex.h"
#include "act/core/tests/dropped_reports.h"
#include "act/core/tests/vm_fixture.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/act_writer.h"
#include "tools/writers/le_bytes.h"

namespace {

using Act::E_FAIL;
using Act::HRESULT;
using Act::S_OK;
using Act::Script;
using Act::SqratEx::TableEx;

class ActScript : public ::testing::Test {
protected:
    // Every test starts with ::log as an empty array, which the scripts push onto and Log reads
    // back.
    ActScript() { EXPECT_EQ(vm.Exec("::log <- []"), ""); }
    // Clears any factories a test installed so the next test opens real files.
    ~ActScript() override { Act::SetFileIOFactories({}, {}); }

    // What the scripts have pushed onto ::log, joined with spaces.
    std::string Log() { return vm.Eval("::log.reduce(@(a, b) a + \" \" + b)"); }
    // Empties ::log between cases; Log then returns "null", as reducing an empty array gives null.
    void ClearLog() { ASSERT_EQ(vm.Exec("::log.clear()"), ""); }
    static void SetText(Script& s, std::string_view text) {
        // Asserts in a helper stop only the helper, so a failed SetText is recorded but the
        // calling test goes on.
        ASSERT_EQ(s.SetText(text.data(), text.size()), S_OK);
    }
    // Bytecode of a text, as the VM writes it.
    std::vector<std::uint8_t> Bytecode(const std::string& text) {
        Sqrat::Script compiled(vm.v);
        compiled.CompileString(text, "bytecode");
        // The compiled form of the text, used to write .cnut files and bytecode scripts.
        return compiled.WriteBytecode();
    }

    // Declared before the VM, so the act binders exist for the whole life of the VM and the
    // scripts run in it.
    Act::ActBinderRegistration binders;
    acttest::Vm vm;
    qvtest::TempDir dir;
    // Collects the reports the code under test emits; each test compares them with Take, expecting
    // "" when nothing has been reported since the previous Take.
    acttest::DroppedReports reports;
};

TEST_F(ActScript, CallbackEdgeCases) {
    struct Case {
        const char* name;
        const char* text;
        HRESULT (Script::*call)();
        HRESULT result;
        const char* log;
        // Defaults to "", meaning the case must emit no report.
        const char* report = "";
    };
    const Case cases[] = {
        {"no Update: nothing called", "function Init() { ::log.push(\"init\") }", &Script::CallUpdate, S_OK,
         "null"},
        {"Update with a parameter is not called", "function Update(dt) { ::log.push(\"update\") }",
         &Script::CallUpdate, S_OK, "null",
         "runtime: error in the callback Update of the act layer \"menu\" in data/act/title.act (the program "
         "goes "
         "on): wrong number of parameters"},
        {"Init", "function Init() { ::log.push(\"init\") }", &Script::CallInit, S_OK, "init"},
        {"OnCreate and Draw",
         "function OnCreate() { ::log.push(\"c\") } function Draw() { ::log.push(\"d\") }", &Script::CallDraw,
         S_OK, "d"},
        {"a failing callback is dropped and reported",
         "function Update() { ::log.push(\"u\"); throw \"no\" }", &Script::CallUpdate, S_OK, "u",
         "runtime: error in the callback Update of the act layer \"menu\" in data/act/title.act (the program "
         "goes "
         "on): no"},
        {"text starting with 0 builds nothing", "\0function Init() { ::log.push(\"init\") }",
         &Script::CallInit, S_OK, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        Script s;
        std::string_view text(c.text);
        // The last case's text begins with a NUL, which makes text empty; the view is rebuilt as
        // that NUL plus the rest, so SetText receives the leading zero byte.
        if (text.empty()) text = std::string_view(c.text, 1 + std::strlen(c.text + 1));
        SetText(s, text);
        TableEx env(vm.v);
        // The first string of the origin identifies the layer; the second is the description that
        // appears in the reports.
        ASSERT_EQ(s.Build(env, {"data/act/title.act/menu", "the act layer \"menu\" in data/act/title.act"}),
                  S_OK);
        // Calls the case's callback through its member pointer; every case expects S_OK, even the
        // one whose callback throws.
        EXPECT_EQ((s.*c.call)(), c.result);
        EXPECT_EQ(Log(), c.log);
        EXPECT_EQ(reports.Take(), c.report);
        // Reset before the next case, as each case builds a new script into a new environment.
        s.Reset();
    }
}

TEST_F(ActScript, CallsBeforeBuildAndAfterAFailedBuild) {
    Script s;
    for (auto call : {&Script::CallInit, &Script::CallUpdate, &Script::CallOnCreate, &Script::CallDraw}) {
        // A script that was never built refuses every callback with E_FAIL.
        EXPECT_EQ((s.*call)(), E_FAIL);
    }
    const Act::ScriptOrigin menu{"data/act/title.act/menu", "the act layer \"menu\" in data/act/title.act"};
    s.SetFilePath(dir.Path("missing.nut"));
    // A file path that cannot be read makes Build fail and report, naming the origin's
    // description.
    EXPECT_EQ(s.Build(TableEx(vm.v), menu), E_FAIL);
    EXPECT_EQ(s.CallInit(), E_FAIL);
    EXPECT_EQ(reports.Take(),
              "data: script file \"" + dir.Path("missing.nut") +
                  "\" cannot be read: not in the packages (the script of the act layer \"menu\" in "
                  "data/act/title.act does not run)");
    Script broken;
    SetText(broken, "function (");
    // A compile error also fails Build, and the callbacks stay refused.
    EXPECT_EQ(broken.Build(TableEx(vm.v), menu), E_FAIL);
    EXPECT_EQ(broken.CallInit(), E_FAIL);
    EXPECT_EQ(reports.Take(),
              "compile: error in the script of the act layer \"menu\" in data/act/title.act (it does not "
              "run): expected 'IDENTIFIER'");
    // Building into a null object fails silently: no report follows.
    EXPECT_EQ(s.Build(Sqrat::Object()), E_FAIL);
    EXPECT_EQ(reports.Take(), "");
}

TEST_F(ActScript, RuntimeErrorOfTheTopLevelLeavesBuild) {
    Script s;
    SetText(s, "function Init() {} throw \"top level\"");
    // A runtime error at the top level escapes Build as an exception rather than E_FAIL, and the
    // script is left unbuilt.
    EXPECT_THROW(s.Build(TableEx(vm.v)), Sqrat::Exception);
    EXPECT_EQ(s.CallInit(), E_FAIL);
}

TEST_F(ActScript, BuildDefinesConstantsAndCompileFile) {
    Script s;
    SetText(s,
            "::log.push(BLEND_NORMAL + \",\" + BLEND_ALPHA + \",\" + BLEND_ADD + \",\" + BLEND_SUB + \",\" + "
            "BLEND_MULTI + \",\" + BLEND_INVERT)");
    TableEx env(vm.v);
    // Build sets the blend constants itself, overriding this 99, so the log shows BLEND_ADD as 2.
    env.SetValue("BLEND_ADD", 99);
    ASSERT_EQ(s.Build(env), S_OK);
    EXPECT_EQ(Log(), "0,1,2,3,4,5");
    // Puts the environment in the root table so script text can call its CompileFile.
    TableEx(Sqrat::RootTable(vm.v)).RawSetObject("env", env);
    // CompileFile takes exactly a path and a table; one or three arguments are errors.
    EXPECT_EQ(vm.Eval("env.CompileFile(\"x\")"), "error: wrong number of parameters");
    EXPECT_EQ(vm.Eval("env.CompileFile(\"x\", {}, 1)"), "error: wrong number of parameters");
    EXPECT_EQ(vm.Eval("env.CompileFile(\"" + dir.Path("none.nut") + "\", {})"), "false");
    // Arguments of the wrong types return false instead of raising an error.
    EXPECT_EQ(vm.Eval("env.CompileFile(12, 13)"), "false");
    s.Reset();
}

// Counts belong to a table, not to its address: tables made after an environment died (often at
// its address, as the VM reuses its memory) start uncounted.
TEST_F(ActScript, ANewTableDoesNotInheritADeadEnvironmentsBuilds) {
    // Twenty rounds make it likely that a new table lands at an address a dead one used.
    for (int round = 0; round < 20; ++round) {
        TableEx env(vm.v);
        EXPECT_EQ(Act::GetBuildCount(env), std::nullopt) << round;
        Script s;
        SetText(s, "function Init() {}");
        ASSERT_EQ(s.Build(env), S_OK);
        ASSERT_EQ(s.Build(env), S_OK);
        // Two builds of the same script into one environment leave the count at 1.
        EXPECT_EQ(Act::GetBuildCount(env), 1) << round;
        s.Reset();
    }
}

TEST_F(ActScript, SecondBuildIntoOneEnvironmentIsSeenByTheFirst) {
    TableEx env(vm.v);
    Script a, b;
    SetText(a, "function Update() { ::log.push(\"a\") }");
    SetText(b, "function Update() { ::log.push(\"b\") }");
    ASSERT_EQ(a.Build(env), S_OK);
    EXPECT_EQ(a.CallUpdate(), S_OK);
    ASSERT_EQ(b.Build(env), S_OK);
    // The script looks its callbacks up in the environment when called, so after b's build
    // replaced Update, a's call runs b's function.
    EXPECT_EQ(a.CallUpdate(), S_OK);
    EXPECT_EQ(Log(), "a b");
    EXPECT_EQ(Act::GetBuildCount(env), 1);
    a.Reset();
    b.Reset();
}

TEST_F(ActScript, CallbacksFoundThroughTheDelegate) {
    TableEx env(vm.v);
    ASSERT_EQ(vm.Exec("::shared <- { Draw = function() { ::log.push(\"shared draw\") } }"), "");
    ASSERT_TRUE(env.SetDelegate(Sqrat::RootTable(vm.v).GetSlot("shared")));
    Script s;
    SetText(s, "function Update() {}");
    ASSERT_EQ(s.Build(env), S_OK);
    // Draw is not in env itself; it is found through the delegate, and calling it succeeds.
    EXPECT_EQ(s.CallDraw(), S_OK);
    EXPECT_EQ(Log(), "shared draw");
    s.Reset();
}

TEST_F(ActScript, CompileFileIntoAnEnvironment) {
    dir.Write("part.nut", "function Init() { ::log.push(\"from file\") } ::log.push(\"ran \" + this.mark)");
    dir.Write("broken.nut", "function (");
    dir.Write("raises.nut", "throw \"at run\"");
    // Real bytecode of a text; below it is also cut in half, and a file with only the two tag
    // bytes is added, to get two distinct load errors.
    const std::vector<std::uint8_t> code = Bytecode("::log.push(\"bytecode ran\")");
    dir.Write("code.cnut", std::string(code.begin(), code.end()));
    std::string corrupt(code.begin(), code.end());
    corrupt.resize(corrupt.size() / 2);
    dir.Write("corrupt.cnut", corrupt);
    dir.Write("tag-only.cnut", "\xFA\xFAgarbage");
    const std::vector<std::uint8_t> raising = Bytecode("throw \"bytecode raised\"");
    dir.Write("raises.cnut", std::string(raising.begin(), raising.end()));

    TableEx env(vm.v);
    env.SetValue("mark", "env");
    Script s;
    SetText(s, "function Init() { ::log.push(\"from text\") }");
    ASSERT_EQ(s.Build(env), S_OK);
    // The count after the text build; each case then adds its advance to it.
    const int builds = *Act::GetBuildCount(env);
    struct Case {
        const char* file;
        bool result;
        // How much a successful CompileFile raises the build count: 1 when it succeeds, 0 when it
        // fails.
        int advance;
        const char* report;  // FILE stands for the file's path
    };
    const Case cases[] = {
        {"part.nut", true, 1, ""},
        {"broken.nut", false, 0,
         "compile: error in the script file \"FILE\" (CompileFile returns false): expected 'IDENTIFIER'"},
        {"raises.nut", false, 0,
         "runtime: error in the script file \"FILE\" (CompileFile returns false): at run"},
        {"code.cnut", true, 1, ""},
        {"raises.cnut", true, 1,
         "runtime: error in the script file \"FILE\" (the program goes on): bytecode raised"},
        {"corrupt.cnut", false, 0,
         "data: script file \"FILE\" is not loadable bytecode: io error, read function failure, the origin "
         "stream "
         "could be corrupted/trucated (CompileFile returns false)"},
        {"tag-only.cnut", false, 0,
         "data: script file \"FILE\" is not loadable bytecode: invalid or corrupted closure stream "
         "(CompileFile "
         "returns false)"},
        {"missing.nut", false, 0,
         "data: script file \"FILE\" cannot be read: not in the packages (CompileFile returns false)"},
    };
    int expected = builds;
    for (const Case& c : cases) {
        const std::string path = dir.Path(c.file);
        EXPECT_EQ(Act::CompileFile(path.c_str(), env), c.result) << c.file;
        expected += c.advance;
        EXPECT_EQ(Act::GetBuildCount(env), expected) << c.file;
        std::string report = c.report;
        // Puts the case's actual path in place of FILE before comparing with the reports.
        if (const std::size_t at = report.find("FILE"); at != std::string::npos) report.replace(at, 4, path);
        EXPECT_EQ(reports.Take(), report) << c.file;
    }
    // The script refetches its callbacks: the file's Init replaced the text's.
    ClearLog();
    EXPECT_EQ(s.CallInit(), S_OK);
    // Of the files that ran, only part.nut defines Init, so its Init is the one the call finds.
    EXPECT_EQ(Log(), "from file");
    EXPECT_FALSE(Act::CompileFile(nullptr, env));
    // A null path and a null environment both return false.
    EXPECT_FALSE(Act::CompileFile(dir.Path("part.nut").c_str(), Sqrat::Object()));
    s.Reset();
}

TEST_F(ActScript, CompileFileRefusesAFileOfUnknownSize) {
    Act::SetFileIOFactories(
        [](const char*) -> Act::IFileIO* {
            // Static, so the text outlives this lambda whatever the reader keeps of it.
            static const std::string text = "::log.push(\"unsized\")";
            auto io = Act::MemoryFileIO::Reader(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            // Without a size, CompileFile cannot know the file's whole length and refuses it.
            io->HideSize();
            return io.release();
        },
        {});
    TableEx env(vm.v);
    EXPECT_FALSE(Act::CompileFile("any.nut", env));
    // The refused file counts no build and runs nothing, as the empty log shows.
    EXPECT_EQ(Act::GetBuildCount(env), std::nullopt);
    EXPECT_EQ(Log(), "null");
    EXPECT_EQ(reports.Take(),
              "data: script file \"any.nut\" cannot be read whole (CompileFile returns false)");
}

TEST_F(ActScript, BuildFromAFileAndFromBytecode) {
    dir.Write("layer.nut", "function Init() { ::log.push(\"file init\") }");
    Script fromFile;
    fromFile.SetFilePath(dir.Path("layer.nut"));
    TableEx env(vm.v);
    ASSERT_EQ(fromFile.Build(env), S_OK);
    EXPECT_EQ(fromFile.CallInit(), S_OK);
    EXPECT_EQ(Act::GetBuildCount(env), 1);  // the file, then the build

    const std::vector<std::uint8_t> code = Bytecode("function Init() { ::log.push(\"code init\") }");
    // Bytecode builds with either setting of the compiled flag, so Build detects bytecode from the
    // data and not from the flag.
    for (bool markCompiled : {false, true}) {
        Script s;
        SetText(s, std::string(code.begin(), code.end()));
        s.SetCompiled(markCompiled);
        ASSERT_EQ(s.Build(TableEx(vm.v)), S_OK);
        EXPECT_EQ(s.CallInit(), S_OK);
        s.Reset();
    }
    EXPECT_EQ(reports.Take(), "");
    // Corrupt bytecode builds an empty script.
    Script corrupt;
    SetText(corrupt, "\xFA\xFA not bytecode");
    // Data with the bytecode tag that fails to load still builds, as an empty script whose Init
    // call does nothing.
    ASSERT_EQ(corrupt.Build(TableEx(vm.v)), S_OK);
    EXPECT_EQ(corrupt.CallInit(), S_OK);
    // One line from the file, then one from each of the two bytecode builds; the corrupt script
    // adds nothing.
    EXPECT_EQ(Log(), "file init code init code init");
    EXPECT_EQ(reports.Take(),
              "data: the script of an act is not loadable bytecode: invalid or corrupted closure stream (it "
              "does not run)");
    fromFile.Reset();
    corrupt.Reset();
}

TEST_F(ActScript, TextAndData) {
    Script s;
    // An empty script has length 1, as the length counts a terminating zero byte: "abc" gives 4.
    EXPECT_EQ(s.GetLength(), 1);
    std::string text;
    EXPECT_EQ(s.GetText(text), S_OK);
    EXPECT_EQ(text, "");
    s.SetFilePath("a.nut");
    ASSERT_EQ(s.SetText("abc", 3), S_OK);
    // Setting text clears the file path set before it.
    EXPECT_EQ(s.GetFilePath(), "");
    EXPECT_EQ(s.GetLength(), 4);
    char buf[4] = {1, 1, 1, 1};
    // CopyData needs room for the terminating zero as well: 3 bytes for length 4 fails.
    EXPECT_EQ(s.CopyData(buf, 3), E_FAIL);
    EXPECT_EQ(s.CopyData(nullptr, 8), E_FAIL);
    ASSERT_EQ(s.CopyData(buf, 4), S_OK);
    EXPECT_EQ(std::memcmp(buf, "abc\0", 4), 0);
    // A null text with a non-zero length is refused as an invalid argument.
    EXPECT_EQ(s.SetText(nullptr, 2), Act::E_INVALIDARG);

    s.SetCompiled(true);
    EXPECT_EQ(s.GetText(text), E_FAIL);
    // A compiled script hides its data: GetText fails and gives a fixed 63-character notice
    // instead.
    EXPECT_EQ(text, "/* This script is compiled. Can't read this. Don't edit this.*/");
    EXPECT_EQ(text.size(), 63u);

    Script copy;
    copy.Assign(s);
    EXPECT_TRUE(copy.IsCompiled());
    EXPECT_EQ(copy.GetLength(), 4);
    // Assign copies the compiled flag and the length, but into a buffer of its own.
    EXPECT_NE(copy.GetData().data(), s.GetData().data());
}

TEST_F(ActScript, StoredForm) {
    const std::vector<std::uint8_t> code = Bytecode("function Init() { ::log.push(\"stored\") }");
    Script s;
    SetText(s, std::string(code.begin(), code.end()));
    s.SetCompiled(true);
    auto writer = Act::MemoryFileIO::Writer();
    // Writes a 4-byte class hash followed by the script's own stored object.
    ASSERT_TRUE(Act::WriteChildObject(writer.get(), &s));
    // Storing does not clear the flag on the live script, even though the stored block says not
    // compiled.
    EXPECT_TRUE(s.IsCompiled());

    // The bytes: the script's block stores "compiled" false.
    qvtools::Bytes expected;
    qvtools::PutClassHash(expected, "Script");
    qvtools::ActScriptSpec spec;
    spec.data.assign(s.GetData().begin(), s.GetData().end());
    // The expected bytes come from the tools writer with a default spec, whose compiled flag is
    // false.
    qvtools::PutScriptObject(expected, spec);
    EXPECT_EQ(writer->Bytes(), expected);

    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    Act::SerializablePtr read = Act::ReadChildObjectOwned(reader.get(), 1);
    ASSERT_NE(read, nullptr);
    auto* loaded = static_cast<Script*>(read.get());
    EXPECT_FALSE(loaded->IsCompiled());
    EXPECT_TRUE(std::equal(loaded->GetData().begin(), loaded->GetData().end(), s.GetData().begin(),
                           s.GetData().end()));
    // The loaded script is not marked compiled, yet it builds and runs because the data is
    // recognised as bytecode.
    ASSERT_EQ(loaded->Build(TableEx(vm.v)), S_OK);
    EXPECT_EQ(loaded->CallInit(), S_OK);
    EXPECT_EQ(Log(), "stored");
    loaded->Reset();

    // Version 2 is refused before anything is read; so are null streams and cut data.
    Script other;
    auto again = Act::MemoryFileIO::Reader(writer->Bytes());
    // Skips the 4-byte class hash so the stream starts at the object itself.
    again->Seek(4, 0);
    EXPECT_FALSE(other.Deserialize(again.get(), 2));
    // Version 2 is refused without moving the stream from position 4.
    EXPECT_EQ(again->Position(), 4u);
    EXPECT_FALSE(other.Deserialize(nullptr, 1));
    EXPECT_FALSE(other.Serialize(nullptr));
    // Each n gives the first n - 4 bytes of the object, from none up to one byte short of all, and
    // every one of these must fail.
    for (std::size_t n = 4; n < writer->Bytes().size(); ++n) {
        auto cut = Act::MemoryFileIO::Reader(std::span(writer->Bytes().data() + 4, n - 4));
        EXPECT_FALSE(other.Deserialize(cut.get(), 1)) << n;
    }
    // A stored length beyond the data fails without allocating for it.
    qvtools::Bytes absurd;
    qvtools::PutPropertyBlock(absurd,
                              {qvtools::ActBool("compiled", false), qvtools::ActString("filePath", "")});
    // A data length of 0x7FFFFFF0 with no data after it.
    qvtools::PutU32(absurd, 0x7FFFFFF0u);
    auto absurdReader = Act::MemoryFileIO::Reader(absurd);
    EXPECT_FALSE(other.Deserialize(absurdReader.get(), 1));
    // The failed read leaves the script empty, at its length of 1.
    EXPECT_EQ(other.GetLength(), 1);
}

}  // namespace
