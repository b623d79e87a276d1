// The "libact" utility functions through scripts: CP932 text, searches and file operations (the
// trash under a temporary XDG_DATA_HOME), time on a fake clock, the console log, keys, the
// desktop opener (a recording script) and ExitApp with another thread running.
#include "act/content/libact_utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "act/content/tests/libact_fixture.h"
#include "platform/clock/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/input/input_devices.h"
#include "platform/window/window.h"

namespace {

using acttest::LibactTest;

class LibactUtilityTest : public LibactTest {};

TEST_F(LibactUtilityTest, TextFunctionsStepByCp932Characters) {
    // Each character here is two bytes, so a + i has StrLen 2 and StrBytes 4. StrSplit counts its
    // start and length in characters: from start 1 of a + i it returns i, and start 2 is past the
    // end and gives "". Start -3 on "abcdef" with length 2 still gives "ab" from the front. On "x"
    // + a + "y", start 1 with length 1 takes both bytes of a.
    const std::string a = "\x82\xA0", i = "\x82\xA2";  // two double-byte characters
    struct Case {
        std::string expression;
        std::string result;
    };
    // IsValidFileName rejects a slash, a half-width katakana byte and 0x7F, and accepts the empty
    // name and spaces. It does not take the 0x5C trail byte for a backslash, because that byte
    // belongs to a double-byte character. StrTrim strips spaces, tabs, CR and LF at both ends and
    // keeps inner spaces. Results holding CP932 bytes are compared with == inside the script, so
    // only "true" is printed. A missing argument gives the script error text instead of a value.
    const std::vector<Case> cases = {
        {"libact.StrSplit(" + Quoted(a + i) + ", 1, 5) == " + Quoted(i), "true"},
        {"libact.StrSplit(" + Quoted(a + i) + ", 2, 5)", ""},
        {"libact.StrSplit(\"abcdef\", -3, 2)", "ab"},
        {"libact.StrSplit(\"abc\", 1, 0)", ""},
        {"libact.StrSplit(" + Quoted("x" + a + "y") + ", 1, 1) == " + Quoted(a), "true"},
        {"libact.StrLen(" + Quoted(a + i) + ")", "2"},
        {"libact.StrBytes(" + Quoted(a + i) + ")", "4"},
        {"libact.StrLen(5)", "0"},
        {"libact.IsValidFileName(\"a/b\")", "false"},
        {"libact.IsValidFileName(" + Quoted("\x95\x5C.txt") + ")", "true"},  // trail byte 0x5C
        {"libact.IsValidFileName(" + Quoted("\xB1") + ")", "false"},          // half-width katakana
        {"libact.IsValidFileName(" + Quoted("a\x7F") + ")", "false"},
        {"libact.IsValidFileName(\"\")", "true"},
        {"libact.IsValidFileName(\"save 01.dat\")", "true"},
        {"libact.StrTrim(" + Quoted(" \tx y \r\n") + ")", "x y"},
        {"libact.StrTrim(\"   \")", ""},
        {"libact.StrTrim(" + Quoted(" " + a + " ") + ") == " + Quoted(a), "true"},
        {"libact.StrSplit(\"a\", 1)", "error: Invalid arguments."},
        {"libact.StrTrim()", "error: Invalid arguments."},
    };
    // The expression is streamed into the failure message, so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(vm_.Eval(c.expression), c.result) << c.expression;
}

// Each search gets the next ID even after earlier ones are closed: 1, then 2, then 3 and 4. The
// "*.none" search finds nothing, returns null and takes no ID, since the next one is still 3.
TEST_F(LibactUtilityTest, SearchesListOneFolderAndIdsAreNeverReused) {
    dir_.Write("list/a.txt", "12345");
    dir_.Write("list/B.TXT", "");
    dir_.Write("list/c.dat", "");
    dir_.MakeDir("list/sub");
    const std::string folder = Quoted(Path("list") + "/");
    // names() opens a search, joins its ID and every name found, then closes it, so no call leaves
    // a search open. It returns "none" when FindFirstFile gives null.
    ASSERT_EQ(vm_.Exec("::names <- function(pattern) {"
                       "  local id = libact.FindFirstFile(pattern); if (id == null) return \"none\";"
                       "  local out = id + \":\" + libact.GetFindFileName(id);"
                       "  while (libact.FindNextFile(id)) out += \",\" + libact.GetFindFileName(id);"
                       "  libact.FindClose(id); return out; }"),
              "");
    // Matching ignores case: "*.txt" also finds B.TXT.
    EXPECT_EQ(vm_.Eval("names(" + folder + " + \"*.txt\")"), "1:a.txt,B.TXT");
    // ? stands for exactly one character.
    EXPECT_EQ(vm_.Eval("names(" + folder + " + \"?.dat\")"), "2:c.dat");
    EXPECT_EQ(vm_.Eval("names(" + folder + " + \"*.none\")"), "none");
    // *.* also matches names without a dot, such as sub. The listing includes . and .. but nothing
    // inside sub.
    EXPECT_EQ(vm_.Eval("names(" + folder + " + \"*.*\")"), "3:.,..,a.txt,B.TXT,c.dat,sub");
    // A closed search is gone.
    ASSERT_EQ(vm_.Exec("::id <- libact.FindFirstFile(" + folder + " + \"*.dat\");"), "");
    // Closing returns true. After that the same ID gives false from FindNextFile, null from
    // GetFindFileName and false from a second FindClose, and a non-numeric ID gives false as well.
    EXPECT_EQ(vm_.Eval("id + \" \" + libact.FindClose(id) + \" \" + libact.FindNextFile(id)"), "4 true false");
    EXPECT_EQ(vm_.Eval("libact.GetFindFileName(id)"), "null");
    EXPECT_EQ(vm_.Eval("libact.FindClose(id)"), "false");
    EXPECT_EQ(vm_.Eval("libact.FindNextFile(\"x\")"), "false");
    EXPECT_EQ(vm_.Eval("libact.FindFirstFile()"), "error: Invalid arguments.");

    dir_.Write("list/.hidden", "");
    dir_.Write("list/locked", "");
    ::chmod(Path("list/locked").c_str(), 0444);
    // The values follow the Win32 attribute bits. A plain file is 32 and a folder 16. A name
    // starting with a dot is 34, which adds hidden (2). A file after chmod 0444 is 33, which adds
    // read-only (1). A missing path is -1.
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"list/a.txt", "32"}, {"list/sub", "16"}, {"list/.hidden", "34"}, {"list/locked", "33"}, {"list/missing", "-1"}};
    for (const auto& [name, value] : attributes)
        EXPECT_EQ(vm_.Eval("libact.GetFileAttributes(" + Quoted(Path(name)) + ")"), value) << name;
    // GetFileSize counts bytes: a.txt holds "12345". A missing file gives null rather than a
    // number.
    EXPECT_EQ(vm_.Eval("libact.GetFileSize(" + Quoted(Path("list/a.txt")) + ")"), "5");
    EXPECT_EQ(vm_.Eval("libact.GetFileSize(" + Quoted(Path("list/missing")) + ")"), "null");
    // CreateDirectory returns 1 when it makes the folder and 0 when the folder already exists.
    EXPECT_EQ(vm_.Eval("libact.CreateDirectory(" + Quoted(Path("made")) + ")"), "1");
    EXPECT_EQ(vm_.Eval("libact.CreateDirectory(" + Quoted(Path("made")) + ")"), "0");
    EXPECT_TRUE(std::filesystem::is_directory(Path("made")));
}

TEST_F(LibactUtilityTest, DeleteFileMovesIntoTheTrashOrDeletes) {
    // The trash lives in XDG_DATA_HOME on the same file system as the file.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", Path("data").c_str(), 1), 0);
    dir_.MakeDir("data");
    dir_.Write("trash-me.txt", "x");
    dir_.Write("delete-me.txt", "x");
    dir_.MakeDir("folder");
    // With one argument DeleteFile trashes the file. It moves into Trash/files and a .trashinfo
    // record appears in Trash/info, the freedesktop trash layout.
    EXPECT_EQ(vm_.Eval("libact.DeleteFile(" + Quoted(Path("trash-me.txt")) + ")"), "1");
    EXPECT_FALSE(std::filesystem::exists(Path("trash-me.txt")));
    EXPECT_TRUE(std::filesystem::exists(Path("data/Trash/files/trash-me.txt")));
    EXPECT_TRUE(std::filesystem::exists(Path("data/Trash/info/trash-me.txt.trashinfo")));
    // With false it deletes outright, but only files: a folder gives 0 and stays where it is.
    EXPECT_EQ(vm_.Eval("libact.DeleteFile(" + Quoted(Path("folder")) + ", false)"), "0");
    EXPECT_EQ(vm_.Eval("libact.DeleteFile(" + Quoted(Path("delete-me.txt")) + ", false)"), "1");
    EXPECT_FALSE(std::filesystem::exists(Path("delete-me.txt")));
    // A missing path gives 0 whether it would be trashed or deleted.
    for (const char* flag : {"true", "false"}) {
        EXPECT_EQ(vm_.Eval("libact.DeleteFile(" + Quoted(Path("missing")) + ", " + flag + ")"), "0") << flag;
    }
    EXPECT_EQ(vm_.Eval("libact.DeleteFile()"), "error: Invalid arguments.");
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(LibactUtilityTest, TimeComesFromTheClockAndSleepNeverWaitsForEver) {
    // The fake clock starts at 7,000,000,000 and timeGetTime reports 7000, so the clock counts
    // nanoseconds and timeGetTime milliseconds.
    auto fake = std::make_shared<platform::FakeClock>(7'000'000'000ull);
    auto previous = platform::SetClock(fake);
    EXPECT_EQ(vm_.Eval("libact.timeGetTime()"), "7000");
    // On the fake clock Sleep returns at once and advances time by its argument: 7000 + 250 =
    // 7250.
    EXPECT_EQ(vm_.Exec("libact.Sleep(250);"), "");
    EXPECT_EQ(vm_.Eval("libact.timeGetTime()"), "7250");
    // A string, a negative or a null duration does not sleep at all. The clock still reads 7250
    // and none of the calls raises an error.
    EXPECT_EQ(vm_.Exec("libact.Sleep(\"forever\"); libact.Sleep(-1); libact.Sleep(null);"), "");
    EXPECT_EQ(vm_.Eval("libact.timeGetTime()"), "7250");
    // SetClock returns the clock it replaced, and putting that clock back keeps the fake out of
    // later tests.
    platform::SetClock(previous);

    // The date functions read local wall-clock time, not the installed clock, so they are checked
    // against localtime_r.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(vm_.Eval("libact.GetYear()"), std::to_string(local.tm_year + 1900));
    EXPECT_EQ(vm_.Eval("libact.GetMonth()"), std::to_string(local.tm_mon + 1));
    EXPECT_EQ(vm_.Eval("libact.GetDay(1, 2)"), std::to_string(local.tm_mday));  // arguments ignored
    // Hour, minute and second are only range-checked, because they may change between the two
    // readings. Seconds up to 61 allow for a leap second.
    EXPECT_EQ(vm_.Eval("libact.GetHour() >= 0 && libact.GetMinute() < 60 && libact.GetSecond() < 62"), "true");
}

TEST_F(LibactUtilityTest, LogLevelsFilterTheLevelledFunctions) {
    // Runs the statements with stdout captured and returns what they wrote, followed by any script
    // error in brackets.
    auto written = [&](const std::string& statements) {
        testing::internal::CaptureStdout();
        const std::string error = vm_.Exec(statements);
        return testing::internal::GetCapturedStdout() + (error.empty() ? "" : "[" + error + "]");
    };
    const std::string all = "libact.Crit(\"c\"); libact.Error(\"e\"); libact.Warn(\"w\"); libact.Info(\"i\");"
                            "libact.Notice(\"n\"); libact.Trace(\"t\");";
    // The default level writes the first five levelled functions and filters Trace.
    EXPECT_EQ(written(all), "cewin");
    // Levels above 6 are clamped to 6, which lets Trace through.
    EXPECT_EQ(written("libact.SetLogLevel(10);" + all), "cewint");
    EXPECT_EQ(api_.logLevel, 6);
    // Levels below -1 are clamped to -1, which filters every levelled function, Crit included.
    EXPECT_EQ(written("libact.SetLogLevel(-5);" + all), "");
    EXPECT_EQ(api_.logLevel, -1);
    // A filtered call does not look at its arguments; a written one needs exactly one.
    EXPECT_EQ(written("libact.Trace(1, 2, 3);"), "");
    EXPECT_EQ(written("libact.SetLogLevel(3); libact.Warn(\"a\", \"b\");"), "[Invalid arguments.]");
    EXPECT_EQ(written("libact.SetLogLevel();"), "[Invalid arguments.]");
    // Echo ignores the level, writes exactly what it is given, in UTF-8.
    EXPECT_EQ(written("libact.SetLogLevel(0); libact.Echo(\"a\\n\"); libact.Echo(\"b\", 14);"
                      "libact.Echo(" + Quoted("\x82\xA0") + ", 3);"),
              "a\nbあ");
    EXPECT_EQ(written("libact.Echo();"), "[Invalid arguments.]");
}

// The colour is an attribute byte with the foreground in the low four bits and the background in
// the high four. Either -1 or a non-terminal gives the text alone. For 0x4C, foreground 12 becomes
// 91 and background 4 becomes 41. A background of 0 adds no background code.
TEST(LibactConsoleText, ColoursOnlyOnATerminal) {
    EXPECT_EQ(Act::ConsoleText("x", 0x4C, false), "x");
    EXPECT_EQ(Act::ConsoleText("x", -1, true), "x");
    EXPECT_EQ(Act::ConsoleText("x", 0x4C, true), "\x1b[91;41mx\x1b[0m");  // bright red on dark red
    EXPECT_EQ(Act::ConsoleText("x", 0x0A, true), "\x1b[92mx\x1b[0m");     // bright green
    EXPECT_EQ(Act::ConsoleText("x", 0x08, true), "\x1b[90mx\x1b[0m");     // grey
    EXPECT_EQ(Act::ConsoleText("x", 0x03, true), "\x1b[36mx\x1b[0m");     // cyan
    // Text is converted from CP932 to UTF-8 even when no colour is applied.
    EXPECT_EQ(Act::ConsoleText("\x82\xA0", -1, false), "あ");
    EXPECT_EQ(Act::ConsoleText("\x82", -1, false), "\x82");  // not CP932: the bytes as they are
}

TEST_F(LibactUtilityTest, KeysReadTheKeyboardByVirtualKeyCode) {
    // A fresh device set makes key state start empty. Presses are injected as DirectInput scan
    // codes, while GetAsyncKeyState takes virtual-key codes.
    auto devices = std::make_shared<platform::InputDevices>();
    platform::desktop::SetInputDevices(devices);
    devices->OnDik(0x1E, true);  // A
    devices->OnDik(0x36, true);  // right shift
    // -32768 is a 16-bit result with only its high bit set, meaning the key is held down.
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0x41)"), "-32768");
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0x42)"), "0");
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0x10)"), "-32768");  // either shift
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0xA0)"), "0");       // left shift
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0xA1)"), "-32768");
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0x07)"), "0");       // no such key
    // Mouse buttons by virtual key, read without taking the mouse's movement from its reader.
    devices->OnMouseMove(10, 10, 5, 7);
    // Pairs SDL button numbers (1 left, 2 middle, 3 right, 4 and 5 the extra buttons) with the
    // Win32 virtual keys for the same buttons.
    const struct {
        int sdlButton;
        int vk;
    } kButtons[] = {{1, 0x01}, {3, 0x02}, {2, 0x04}, {4, 0x05}, {5, 0x06}};
    // Each button is first read up. It is then pressed and read down while every other button
    // still reads up. Finally it is released and read up again.
    for (const auto& b : kButtons) {
        const std::string call = "libact.GetAsyncKeyState(" + std::to_string(b.vk) + ")";
        EXPECT_EQ(vm_.Eval(call), "0") << b.vk;
        devices->OnMouseButton(b.sdlButton, true);
        EXPECT_EQ(vm_.Eval(call), "-32768") << b.vk;
        for (const auto& other : kButtons) {
            if (other.vk == b.vk) continue;
            EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(" + std::to_string(other.vk) + ")"), "0");
        }
        devices->OnMouseButton(b.sdlButton, false);
        EXPECT_EQ(vm_.Eval(call), "0") << b.vk;
    }
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0x03)"), "0");  // cancel, not a button
    // The movement injected before the button checks is still there, so reading buttons does not
    // consume mouse motion.
    platform::MouseState mouse;
    devices->TakeMouse(&mouse);
    EXPECT_EQ(mouse.dx, 5);
    EXPECT_EQ(mouse.dy, 7);
    // With no device set installed, every key reads 0 rather than failing.
    platform::desktop::SetInputDevices(nullptr);
    EXPECT_EQ(vm_.Eval("libact.GetAsyncKeyState(0x41)"), "0");
    EXPECT_EQ(Act::VirtualKeyToDik(0x26), 0xC8);  // up
    EXPECT_EQ(Act::VirtualKeyToDik(0x70), 0x3B);  // F1
}

TEST_F(LibactUtilityTest, ExecuteHandsTheTextToTheOpenerAsOneArgument) {
    // The opener records its argument count and each argument, each followed by |. It writes a
    // temporary file and renames it, so the polling loop never reads half an output.
    dir_.Write("opener.sh", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    ::chmod(Path("opener.sh").c_str(), 0755);
    platform::desktop::SetOpener(Path("opener.sh"));
    // Refused: it would read as an option. Nothing is started for it.
    EXPECT_EQ(vm_.Exec("libact.Execute(\"--version\");"), "");
    EXPECT_EQ(vm_.Exec("libact.Execute(\"http://example.com/a b;touch x\");"), "");
    std::string out;
    // The opener runs asynchronously, so the file is polled every 10 ms for up to 500 tries, about
    // 5 seconds.
    for (int i = 0; i < 500 && out.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = dir_.Read("opener.sh.out");
    }
    // The count of 1 shows the whole text, space and semicolon included, arrived as one argument
    // rather than being split.
    EXPECT_EQ(out, "1|http://example.com/a b;touch x|");
    EXPECT_EQ(vm_.Eval("libact.Execute()"), "error: Invalid arguments.");
    // An empty opener path undoes the setting for later tests.
    platform::desktop::SetOpener("");
}

TEST_F(LibactUtilityTest, WindowFunctionsReachTheDesktop) {
    std::vector<platform::MessageBoxRequest> boxes;
    // The sink collects requests instead of showing a box. It is removed before the assertions, so
    // a failure cannot leave it installed.
    platform::SetMessageBoxSink([&](const platform::MessageBoxRequest& r) { boxes.push_back(r); });
    EXPECT_EQ(vm_.Exec("libact.MessageBox(" + Quoted("\x82\xA0!") + ");"), "");
    platform::SetMessageBoxSink(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    // The CP932 text reaches the sink as UTF-8. With only one argument the caption is empty and no
    // icon is set.
    EXPECT_EQ(boxes[0].text, "あ!");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::None);
    // Without a window these change nothing, and fail nothing.
    EXPECT_EQ(vm_.Exec("libact.CloseAppWindow(); libact.SetCursor(32512); libact.SetCursor(0);"), "");
    EXPECT_EQ(vm_.Eval("libact.SetCursor()"), "error: Invalid arguments.");
    // Only checks that some user name comes back.
    EXPECT_NE(vm_.Eval("libact.GetUserName()"), "");
}

TEST_F(LibactUtilityTest, ExitAppEndsTheProcessWhileOtherThreadsRun) {
    // The threadsafe style runs the death test in a freshly started child, where the fixture and
    // its VM are set up again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 0, and any stderr output is accepted.
    EXPECT_EXIT(
        {
            std::thread([] {
                // This thread never ends, so exit code 0 shows ExitApp ends the process
                // regardless. A return from ExitApp would reach std::abort and fail the check.
                for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }).detach();
            vm_.Exec("print(\"\"); libact.ExitApp();");
            std::abort();
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
