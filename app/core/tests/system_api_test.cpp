// INI lookups and the raw system functions, through scripts in a VM with the functions bound.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/profile/profile.h"
#include "app/core/registration_hooks.h"
#include "app/core/script_host.h"
#include "app/core/system.h"
#include "app/core/system_api.h"
#include "app/core/tests/system_fixture.h"
#include "framework/file_hooks.h"
#include "platform/clock/clock.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "script/sqrat/sqrat.h"

namespace {

// CRLF line endings, a duplicate Width, a key without '=', a commented key and a second section
// whose name differs only in case.
const char* const kIni =
    "; settings\r\n"
    "[Window]\r\n"
    "  Width = 1280  \r\n"
    "height=720px\r\n"
    "Mode=-3\r\n"
    "Title=\"  My Game  \"\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    ";Hidden=1\r\n"
    "Width=640\r\n"
    "[Other]\r\n"
    "Width=99\r\n"
    "[window]\r\n"
    "Late=1\r\n";

TEST(IniFile, FindsValuesAsWindowsDoes) {
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"Window", "Width", "1280"},  // trimmed; the first of two keys wins
        {"WINDOW", "WIDTH", "1280"},  // names ignore ASCII case
        {"Window", "height", "720px"},
        {"Window", "Title", "  My Game  "},  // quotes removed, inside kept
        {"Window", "Empty", ""},
        {"Window", "NoEquals", ""},
        {"Window", "Hidden", std::nullopt},  // commented out
        {"Window", "Late", std::nullopt},    // only the first section of a name counts
        {"Other", "Width", "99"},
        {"Missing", "Width", std::nullopt},
        {"Window", "Missing", std::nullopt},
    };
    for (const Case& c : cases) {
        // FindProfileValue gives nullopt for a missing section or key, and an empty string for a
        // key with nothing after '=' or with no '=' at all.
        EXPECT_EQ(platform::profile::FindProfileValue(kIni, c.section, c.key), c.value) << c.section << "." << c.key;
    }
}

TEST(IniFile, ParsesIntegersLikeGetPrivateProfileInt) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"12", 12},  {"12abc", 12}, {"  -3 ", -3}, {"+7", 7},          {"abc", 0},
        {"0x10", 0}, {"", 42},      {"   ", 42},   {"4294967295", -1}, {"1.9", 1},
    };
    // Trace: leading digits with an optional sign are read and the rest ignored ("12abc" gives 12,
    // "1.9" gives 1); no hex; empty or blank text gives the default 42; 4294967295 fits no int and
    // reads as -1.
    for (const Case& c : cases) EXPECT_EQ(platform::profile::ParseProfileInt(c.text, 42), c.expected) << c.text;
}

class SystemApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qv_sysapi_" + std::to_string(getpid()));
        // Clears anything left by an earlier run with the same pid before the files are written.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "conf");
        ZQ4::SetProgramFolder(dir_.string());
        // Binary mode keeps kIni's CRLF line endings as written.
        std::ofstream(dir_ / "game.ini", std::ios::binary) << kIni;
        std::ofstream(dir_ / "conf" / "a.ini", std::ios::binary) << "[s]\nk=v\n";
        std::ofstream(dir_ / "file", std::ios::binary) << "x";
        v_ = Varnok::CreateScriptVM();
        Sqrat::RootTable root(v_);
        // Scripts report results through note, which appends to notes_ in call order.
        root.Func("note", [this](std::string s) { notes_.push_back(std::move(s)); });
        Sqrat::Table varnok(v_);
        root.Bind("varnok", varnok);
        // The system functions go into a table bound at root as varnok, which is how the scripts
        // reach them.
        Varnok::RegisterSystemFunctions(varnok);
    }
    void TearDown() override {
        sq_close(v_);
        ZQ4::SetProgramFolder("");
        std::filesystem::remove_all(dir_);
    }
    void Run(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }

    std::filesystem::path dir_;
    HSQUIRRELVM v_ = nullptr;
    std::vector<std::string> notes_;
};

TEST_F(SystemApiTest, IniFunctionsReadBesideTheProgram) {
    Run(R"(
        local v = varnok;
        note("" + v.GetPrivateProfileInt("Window", "Width", 7, "game.ini"));
        note("" + v.GetPrivateProfileInt("Window", "height", 7, "game.ini"));
        note("" + v.GetPrivateProfileInt("a", "b", 7, "missing.ini"));
        note("" + v.GetPrivateProfileInt(1, "b", 7, "game.ini"));
        note("" + v.GetPrivateProfileInt("Window", "Nope", 7, "game.ini"));
        note("" + v.GetPrivateProfileInt("Window", "Width"));
        note(v.GetPrivateProfileString("Window", "Title", "d", "game.ini"));
        note(v.GetPrivateProfileString("Window", "Nope", "def  ", "game.ini") + "|");
        note(v.GetPrivateProfileString("s", "k", "", "conf\\a.ini"));
        note(v.GetPrivateProfileString("s", "k", "none", null) + "|");
        note(v.GetPrivateProfileString("s", "k") + "|");
    )");
    // Trace: "720px" gives 720; a missing file, a non-string section and a missing key give the
    // default 7; two arguments give 0; the default "def  " comes back trimmed; a backslash path
    // reaches conf/a.ini; a null or missing file name gives the default.
    const std::vector<std::string> expected = {"1280",        "720",  "7", "7",     "7", "0",
                                               "  My Game  ", "def|", "v", "none|", "|"};
    EXPECT_EQ(notes_, expected);
}

TEST_F(SystemApiTest, LongIniStringsAreCutTo255Bytes) {
    std::ofstream(dir_ / "long.ini", std::ios::binary) << "[s]\nk=" << std::string(300, 'a') << "\n";
    // 300 'a's are written, but only 255 bytes come back.
    Run(R"(note("" + varnok.GetPrivateProfileString("s", "k", "", "long.ini").len());)");
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_EQ(notes_[0], "255");
}

TEST_F(SystemApiTest, CreateDirectoryMakesOneLevelAndFailsQuietly) {
    Run(R"(
        local v = varnok;
        note("" + v.CreateDirectory("made"));      // new
        note("" + v.CreateDirectory("made"));      // exists already
        note("" + v.CreateDirectory("no\\such")); // parent missing
        note("" + v.CreateDirectory("file"));      // a file of that name
        note("" + v.CreateDirectory(3));
    )");
    // Only the first call creates the folder; existing names, a missing parent and a non-string
    // argument all return false without raising.
    const std::vector<std::string> expected = {"true", "false", "false", "false", "false"};
    EXPECT_EQ(notes_, expected);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "made"));
}

TEST_F(SystemApiTest, ImeFunctionsDoNothingWithoutAnIme) {
    Run(R"(
        local v = varnok;
        local t = {};
        v.GetIMEState(t);
        v.BeginIME(); v.BeginIME(false, "x"); v.SetIMEText("abc"); v.SetIMECursor(2); v.EndIME();
        note("" + t.len() + " " + v.IsFinishedIME());
    )");
    ASSERT_EQ(notes_.size(), 1u);
    // With no IME, GetIMEState leaves the table empty and IsFinishedIME reports true.
    EXPECT_EQ(notes_[0], "0 true");
}

// The engine object bound with the system functions installed.
class SystemApiEngineTest : public qvtest::SystemFixture {
protected:
    void SetUp() override {
        // TearDown clears both registration steps with empty functions after the base TearDown.
        Varnok::InstallSystemAPI();
        dir_ = std::filesystem::temp_directory_path() / ("qv_sysapi_e_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        // Three directories, one of them empty (data/e), and five files; w.pngx ends in "pngx",
        // not ".png", which the whole-path pattern test relies on.
        for (const char* d : {"data/a", "data/b/c", "data/e"}) std::filesystem::create_directories(dir_ / d);
        for (const char* f :
             {"data/x.png", "data/a/y.png", "data/a/y.txt", "data/b/c/z.png", "data/b/w.pngx"}) {
            std::ofstream(dir_ / f) << "x";
        }
        // Must be set before the base SetUp, so the engine it builds sees this folder.
        ZQ4::SetProgramFolder(dir_.string());
        // The engine's update thread gets a clock of its own: without one it takes the process
        // clock when it starts, which a test that swaps the process clock frees under it.
        clock_ = std::make_shared<platform::SystemClock>();
        // The base SetUp runs last, once the folder tree and the clock exist.
        qvtest::SystemFixture::SetUp();
    }
    void TearDown() override {
        qvtest::SystemFixture::TearDown();
        Varnok::SetFunctionRegistration(Varnok::FunctionStep::System, {});
        Varnok::SetClassRegistration(Varnok::ClassStep::ValueClasses, {});
        ZQ4::SetProgramFolder("");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(SystemApiEngineTest, GetRefCountCountsOtherReferences) {
    RunScript(R"(
        local v = varnok;
        local t = {};
        note("" + v.GetRefCount(t));
        local a = [t, t];
        note("" + v.GetRefCount(t));
        note("" + v.GetRefCount(5) + v.GetRefCount("s") + v.GetRefCount(null) + v.GetRefCount());
        note("" + v.GetRefCount(v.Vector3()));
    )");
    // A new table counts 1 and two array slots add 2; integers, strings, null, no argument and a
    // Vector3 instance all give 0.
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"1", "3", "0000", "0"}));
}

TEST_F(SystemApiEngineTest, GlobalUpdateFunctionAndUpdateReentry) {
    RunScript(R"(
        count <- 0;
        function step() { count++; note("step " + count); varnok.Update(); }
        note("" + (varnok.SetGlobalUpdateFunction(step) == step));
        varnok.Update();
        note("" + (varnok.SetGlobalUpdateFunction(null) == null));
        varnok.Update();
        note("count " + count);
    )");
    // The inner "Update" inside the step is refused: one step per outer call.
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"true", "step 1", "true", "count 1"}));
}

// A value that is no function (a name, as SetRenderFunction takes) raises where it is given and
// leaves the function set before in place; null and no argument clear it.
TEST_F(SystemApiEngineTest, GlobalUpdateFunctionTakesOnlyAFunctionOrNull) {
    struct Case {
        const char* argument;
        const char* expected;  // the call's result or error, then whether the step still runs
    };
    const Case cases[] = {
        {"\"step\"", "wrong type (function expected, got string) ran"},
        {"1", "wrong type (function expected, got integer) ran"},
        {"1.5", "wrong type (function expected, got float) ran"},
        {"true", "wrong type (function expected, got bool) ran"},
        {"{}", "wrong type (function expected, got table) ran"},
        {"[step]", "wrong type (function expected, got array) ran"},
        {"varnok.Vector3()", "wrong type (function expected, got Vector3) ran"},
        {"other", "set ran other"},
        {"varnok.GetJoyNum", "set"},
        {"null", "set"},
        {"", "set"},
    };
    for (const Case& c : cases) {
        // given holds the argument expression, or the string "no argument" when the argument is
        // empty; an empty argument makes the call SetGlobalUpdateFunction().
        RunScript(std::string(R"(
            function step() { ::out += " ran"; }
            function other() { ::out += " ran other"; }
            ::out <- "";
            varnok.SetGlobalUpdateFunction(step);
            local given = )") + (*c.argument ? c.argument : "\"no argument\"") + R"(;
            try {
                local got = varnok.SetGlobalUpdateFunction()" + c.argument + R"();
                out = got == given || (got == null && given == "no argument") ? "set" : "wrong result";
            } catch (e) {
                out = e;
            }
            varnok.Update();
            note(out);
        )");
        // Trace: "1" raises, so the step set earlier still runs and appends " ran";
        // "varnok.GetJoyNum" is accepted and replaces the step, so nothing is appended.
        EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.expected}) << c.argument;
    }
}

TEST_F(SystemApiEngineTest, QueriesWithoutInputAndOutOfRangeKeys) {
    RunScript(R"(
        local v = varnok;
        note(v.IsKeyDown(-1) + " " + v.IsKeyDown(300) + " " + v.IsKeyDown(5) + " " + v.IsPushKey(1));
        note(v.GetKeyboardState() + " " + v.GetJoyNum() + " " + v.GetJoyAxisState() + " " + v.GetJoyButtonState());
        note(typeof v.timeGetTime() + " " + typeof v.GetUserName() + " " + v.GetClipboardString() + "|");
    )");
    // With no input device, every key query is false, the keyboard and joystick states are -1 and
    // the joystick count is 0.
    EXPECT_EQ(TakeNotes(),
              (std::vector<std::string>{"false false false false", "-1 0 -1 -1", "integer string |"}));
}

// Integer parameters convert as the binding layer converts integers: a float is truncated, a bool
// is 0 or 1, anything else is no integer.
TEST_F(SystemApiEngineTest, IntegerParametersTakeNumbersAsTheBindingDoes) {
    struct KeyFive final : ZQ4::NullInput {
        // Only key 5 reads as down.
        bool IsKeyDown(int key) override { return key == 5; }
    };
    system_->SetInput(std::make_shared<KeyFive>());
    struct Case {
        const char* expression;
        const char* expected;
    };
    // The default is converted: 7.0 gives 7, -7.9 is truncated toward zero to -7, true gives 1 and
    // the string "7" gives 0; NewThread accepts 64.0 as its size.
    const Case cases[] = {
        {"v.GetPrivateProfileInt(\"a\", \"b\", 7, \"missing.ini\")", "7"},
        {"v.GetPrivateProfileInt(\"a\", \"b\", 7.0, \"missing.ini\")", "7"},
        {"v.GetPrivateProfileInt(\"a\", \"b\", -7.9, \"missing.ini\")", "-7"},
        {"v.GetPrivateProfileInt(\"a\", \"b\", true, \"missing.ini\")", "1"},
        {"v.GetPrivateProfileInt(\"a\", \"b\", \"7\", \"missing.ini\")", "0"},
        {"typeof NewThread(function() {}, 64.0)", "thread"},
    };
    for (const Case& c : cases) {
        // The expression is concatenated to "" so that integer and string results both note as
        // text.
        RunScript(std::string("local v = varnok; note(\"\" + (") + c.expression + "));");
        EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.expected}) << c.expression;
    }
}

// The key code functions take their argument as a typed binding takes an integer: a float is
// truncated, a bool is 0 or 1; a string, null or any other value raises, and so does a missing
// or extra argument, so a key given by name ("space") does not read as a key never down.
TEST_F(SystemApiEngineTest, KeyCodeFunctionsRaiseOnAKeyThatIsNoNumber) {
    struct KeysOneAndFive final : ZQ4::NullInput {
        bool IsKeyDown(int key) override { return key == 1 || key == 5; }
    };
    system_->SetInput(std::make_shared<KeysOneAndFive>());
    struct Case {
        const char* call;
        const char* expected;  // the result, or the error raised
    };
    const Case cases[] = {
        {"IsKeyDown(5)", "true"},
        {"IsKeyDown(4)", "false"},
        {"IsKeyDown(5.0)", "true"},
        {"IsKeyDown(5.9)", "true"},
        {"IsKeyDown(4.0)", "false"},
        {"IsKeyDown(true)", "true"},
        {"IsKeyDown(1e30)", "false"},
        {"IsKeyDown(-1)", "false"},
        {"IsKeyDown(261)", "false"},
        {"IsKeyDown(\"space\")", "wrong type (integer expected, got string)"},
        {"IsKeyDown(\"5\")", "wrong type (integer expected, got string)"},
        {"IsKeyDown(null)", "wrong type (integer expected, got null)"},
        {"IsKeyDown([5])", "wrong type (integer expected, got array)"},
        {"IsKeyDown(v.Vector3())", "wrong type (integer expected, got Vector3)"},
        {"IsKeyDown()", "wrong number of parameters"},
        {"IsKeyDown(5, 5)", "wrong number of parameters"},
        {"IsPushKey(5)", "false"},
        {"IsPushKey(5.5)", "false"},
        {"IsPushKey(\"space\")", "wrong type (integer expected, got string)"},
        {"IsPushKey(null)", "wrong type (integer expected, got null)"},
        {"IsPushKey()", "wrong number of parameters"},
    };
    for (const Case& c : cases) {
        RunScript(std::string("local v = varnok; try { note(\"\" + v.") + c.call +
                  "); } catch (e) { note(e); }");
        // TakeNotes returns the notes since the previous call, so each case checks only its own
        // result.
        EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.expected}) << c.call;
    }
}

// BindClass puts deleted or overwritten classes back and can be called twice; the instances made
// before keep working.
TEST_F(SystemApiEngineTest, BindClassRegistersEveryClassAgain) {
    RunScript(R"(
        local v = varnok;
        local before = v.Vector3();
        before.x = 3; before.y = 4;
        local rect = v.Rect();
        // A script that lost its classes (deleted, or overwritten by a reload) gets them back;
        // instances made before keep working.
        delete v.Vector3;
        v.Rect <- null;
        note(("Vector3" in v) + " " + (v.Rect == null));
        v.BindClass();
        v.BindClass();
        local after = v.Vector3();
        after.Set(before);
        after.Mul(2);
        note(after.Length() + " " + before.Length() + " " + (before instanceof v.Vector3));
        local r = v.Rect();
        r.right = 5;
        rect.left = 1;
        note(r.right + " " + rect.left + " " + (typeof v.IndexVector3()) + " " + (typeof v.Matrix()));
    )");
    // Trace: before is (3,4), length 5; after copies it and doubles, length 10; r and rect are
    // separate instances.
    EXPECT_EQ(TakeNotes(), (std::vector<std::string>{"false true", "10 5 true", "5 1 IndexVector3 Matrix"}));
}

TEST_F(SystemApiEngineTest, RegisterResourceDirectoryAllowsLooseFilesOfThatDirectory) {
    // Runs before any package set exists.
    RunScript("varnok.RegisterResourceDirectory(\"mods\");");  // no package set: nothing happens
    qvtest::PackageFolder folder;
    folder.Pack("qavrin.pak", {{"data/t.bin", qvtest::Bytes("x")}});
    folder.Write("mods/a.txt", "x");
    ZQ4::PackageSet set;
    const ZQ4::PackageKey key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ZQ4::SetPackageSet(&set);
    const std::string file = "mods/a.txt";
    const auto allowed = [&] { return set.IsLooseFileAllowed(file.c_str(), static_cast<std::uint32_t>(file.size())); };
    EXPECT_FALSE(allowed());
    // A non-string or missing directory leaves the loose file disallowed.
    RunScript("varnok.RegisterResourceDirectory(1); varnok.RegisterResourceDirectory();");
    EXPECT_FALSE(allowed());
    RunScript("varnok.RegisterResourceDirectory(\"mods\");");
    EXPECT_TRUE(allowed());
    // The length 10 is that of "data/x.png"; a file outside the registered directory stays
    // disallowed.
    EXPECT_FALSE(set.IsLooseFileAllowed("data/x.png", 10));
    ZQ4::SetPackageSet(nullptr);
}

TEST_F(SystemApiEngineTest, ClipboardTextReachesScriptsInCodePage932) {
    struct Case {
        std::optional<std::string> clipboard;  // UTF-8, as the window system holds it
        std::string script;                    // code page 932
    } cases[] = {
        {std::nullopt, ""},                                                 // an image, or nothing
        {std::string("copy 1\n"), "copy 1\n"},
        {std::string("\xE3\x81\x82\xE6\xBC\xA2"), "\x82\xA0\x8A\xBF"},  // あ漢
        // Characters the code page lacks, and broken UTF-8, become '?' one each.
        {std::string("a\xF0\x9F\x98\x80" "b\xC3\xA9"), "a?b?"},
        {std::string("a\xE3\x81" "b\xFF"), "a?b?"},
    };
    for (const Case& c : cases) {
        // The reader captures c by reference, so it is reset to nullptr after the loop, before c
        // goes out of scope.
        Varnok::SetClipboardReader([&] { return c.clipboard; });
        RunScript("note(varnok.GetClipboardString());");
        EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.script}) << c.clipboard.value_or("(none)");
    }
    Varnok::SetClipboardReader(nullptr);
}

TEST_F(SystemApiEngineTest, TimeGetTimeIsMillisecondsWrappingAt32Bits) {
    const struct {
        std::uint64_t ms;
        const char* script;
    } cases[] = {{0, "0"}, {1234, "1234"}, {0x7FFFFFFFull, "2147483647"}, {0x80000000ull, "-2147483648"},
                 {0x100000005ull, "5"}};
    for (const auto& c : cases) {
        // The fake clock is set to c.ms million units plus 999999, just short of the next
        // millisecond, and timeGetTime still gives c.ms, so it truncates; 0x80000000 comes out
        // negative, and 0x100000005 wraps to 5.
        auto previous = platform::SetClock(std::make_shared<platform::FakeClock>(c.ms * 1000000u + 999999u));
        RunScript("note(\"\" + varnok.timeGetTime());");
        // The previous clock is restored before the check, so a failed EXPECT does not leave the
        // fake in place.
        platform::SetClock(previous);
        EXPECT_EQ(TakeNotes(), std::vector<std::string>{c.script}) << c.ms;
    }
}

TEST_F(SystemApiEngineTest, EnumFileListsTreesWithAWholePathPattern) {
    RunScript(R"(
        function show(list, indent) {
            foreach (e in list) {
                note(indent + e.name + " " + e.path + " " + e.is_directory);
                if (e.is_directory) show(e.child, indent + " "); else if (e.child != null) note("child?");
            }
        }
        show(varnok.EnumFile("data", @".*\.png"), "");
        note("file: " + varnok.EnumFile("data\\x.png").len());
        note("missing: " + varnok.EnumFile("nope").len() + " " + varnok.EnumFile(1).len());
        note("bad pattern: " + varnok.EnumFile("data\\a", "(").len());
    )");
    std::vector<std::string> notes = TakeNotes();
    // Directory order is the file system's: compare as a set.
    std::sort(notes.begin(), notes.end());
    const std::vector<std::string> expected = {" c data\\b\\c true",
                                               " y.png data\\a\\y.png false",
                                               "  z.png data\\b\\c\\z.png false",
                                               "a data\\a true",
                                               "b data\\b true",
                                               "bad pattern: 0",
                                               "e data\\e true",
                                               "file: 0",
                                               "missing: 0 0",
                                               "x.png data\\x.png false"};
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    // Both lists are sorted; the leading spaces of nested entries sort before the unindented ones.
    EXPECT_EQ(notes, sortedExpected);
}

TEST(SystemApiInstall, EngineObjectRegistersFunctionsAndValueClasses) {
    Varnok::InstallSystemAPI();
    // Builds the script API without the fixture: install, VM, System, then RegisterScriptAPI on a
    // table bound as varnok.
    HSQUIRRELVM v = Varnok::CreateScriptVM();
    auto system = Varnok::System::Create();
    std::vector<std::string> notes;
    {
        // The Sqrat objects live in this block so they are released before Shutdown and sq_close.
        Sqrat::RootTable root(v);
        root.Func("note", [&](std::string s) { notes.push_back(std::move(s)); });
        Sqrat::Table varnok(v);
        root.Bind("varnok", varnok);
        system->RegisterScriptAPI(varnok);
        Sqrat::Script script(v);
        std::string error;
        ASSERT_TRUE(
            script.CompileString("note(varnok.IsFinishedIME() + \" \" + varnok.Vector3().Length() + \" \" + "
                                 "(\"Rect\" in varnok));",
                                 error, "test.nut"))
            << error;
        EXPECT_TRUE(script.Run(error)) << error;
    }
    // Shutdown comes before the VM is closed; both registration steps are then reset so later
    // tests start without them.
    system->Shutdown();
    sq_close(v);
    Varnok::SetFunctionRegistration(Varnok::FunctionStep::System, {});
    Varnok::SetClassRegistration(Varnok::ClassStep::ValueClasses, {});
    // The result "true 0 true" shows the IME query, a zero-length default Vector3, and that Rect
    // was registered.
    EXPECT_EQ(notes, std::vector<std::string>{"true 0 true"});
}

}  // namespace
