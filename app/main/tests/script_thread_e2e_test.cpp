// qavrin headless on boot scripts that make native holders of script values inside a script
// thread ("newthread"), free the thread, and then use and release what they made. Every holder
// must outlive the thread it was made in: under the address sanitizer a holder that kept the
// thread reads freed memory; without it the calls run in a dead thread and fail.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "act/core/binder_registrations.h"
#include "app/main/act_classes.h"
#include "app/main/tests/act_file_text.h"
#include "app/main/tests/fixture.h"
#include "tools/writers/act_json.h"
#include "tools/writers/json_text.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

// An act whose global script counts its updates in the game's root table.
std::string CountingAct() {
    const std::string json =
        R"({"object": {"class": "ActData", "properties": {"stName": "held", "autostart": true,
          "screenWidth": 1280, "screenHeight": 720}, "script": {"text": "function Update() { ::act_updates++; }"},
          "layers": [], "resources": []}})";
    return ActFileText(json);
}

// make runs in a thread that is freed before the first step; use runs at every step while the
// holders live; release drops them at step 3. From step 5, once done holds, ::seen is written.
struct HolderRow {
    const char* name;  // the test's name
    const char* make;
    const char* use;
    const char* release;
    const char* done;
    const char* expected;
    bool updateMadeInThread = false;  // make sets the global update function itself
};

void PrintTo(const HolderRow& row, std::ostream* out) {
    *out << row.name;
}

std::string BootScript(const HolderRow& row) {
    std::string s = std::string(kWriteText) +
                    "::seen <- 0;\n"
                    "::steps <- 0;\n"
                    "::act_updates <- 0;\n"
                    "function update() {\n"
                    "  ::steps++;\n";
    s += std::string("  ") + row.use + "\n";
    s += std::string("  if (::steps == 3) {\n    ") + row.release + "\n    collectgarbage();\n  }\n";
    s += std::string("  if (::steps >= 5 && (") + row.done +
         ")) {\n    writeText(\"result.txt\", \"\" + ::seen);\n    ExitGame();\n  }\n}\n";
    s += std::string("local th = newthread(function() {\n  ") + row.make + "\n});\n";
    s += "th.call();\nth = null;\ncollectgarbage();\n";
    if (!row.updateMadeInThread) s += "varnok.SetGlobalUpdateFunction(update);\n";
    return s;
}

const HolderRow kHolderRows[] = {
    {"ProcessingGroupWalksAnActorsOwnInstance",
     "::m <- varnok.Actor2DManager(); ::c <- ::m.CreateActor2DTrim(0, 0, 1, null, null);",
     "if (::c != null) { local q = varnok.Actor2DProcGroup(); q.Add(::c);"
     " q.Foreach(function() { ::seen++; }); }",
     "::c = null; ::m = null;", "true", "3"},
    {"ActorUpdateFunction",
     "::m <- varnok.Actor2DManager(); ::c <- ::m.CreateActor2D(0, 0, 1, null, null);"
     " ::c.SetUpdateFunction(function() { ::seen++; return true; });",
     "if (::c != null) ::c.Update();", "::c = null; ::m = null;", "true", "3"},
    {"ActorCallbackJob",
     "::m <- varnok.Actor2DManager(); ::c <- ::m.CreateActor2D(0, 0, 1, null, null);"
     " ::c.SetCallbackRepeat(function() { ::seen++; return false; }, 1);",
     "if (::c != null) ::c.Update();", "::c = null; ::m = null;", "true", "3"},
    {"GroupMoveFunctionAndCamera",
     "::g <- varnok.Actor2DGroup(); ::g.SetUpdateType(1); ::g.SetCamera(varnok.Camera2D());"
     " ::g.SetMoveCallbackFunction(function() { ::seen++; });",
     "if (::g != null) ::g.Update();", "::g = null;", "true", "3"},
    // Set in the thread, it finds the globals at every step after the thread is gone.
    {"GlobalUpdateFunction", "varnok.SetGlobalUpdateFunction(::update);", "::seen++;", "", "true", "5", true},
    {"RendererSlotTable", "varnok.renderer.slot = { kept = true };",
     "varnok.renderer.CreateCommandSlot(\"s\" + ::steps); ::seen = varnok.renderer.slot.len();",
     "varnok.renderer.slot = {};", "true", "2"},
    {"ActAndItsPlayer", "::stage <- libact.LoadAct(\"data/act/held.act\");",
     "if (::stage != null) ::seen = ::act_updates > 0 ? 1 : 0;", "libact.ClearAct(); ::stage = null;", "true",
     "1"},
    {"ReplayUserDataTable", "::rec <- varnok.InputRecorder(); ::rec.userdata = { score = 5 };",
     "if (::steps == 2) { ::rec.Save(\"held.rpl\", 1); local back = varnok.InputRecorder();"
     " if (back.Load(\"held.rpl\", 1)) ::seen = back.userdata.score; }",
     "::rec = null;", "true", "5"},
    {"BackgroundLoadCompletion",
     "::set <- varnok.AnimationSet2D();"
     " ::set.LoadBackground(\"data/anime/none.take\", \"\", function(ok) { ::seen = ok ? 2 : 1; });",
     "", "::set = null;", "::seen != 0", "1"},
};

class ScriptThreadHolders : public ::testing::TestWithParam<HolderRow> {};

TEST_P(ScriptThreadHolders, OutliveTheThreadThatMadeThem) {
    const HolderRow& row = GetParam();
    const fs::path folder = NewFolder(std::string("thread_holder_") + row.name);
    InstallProgram(folder);
    std::string error;
    ASSERT_TRUE(WritePackage(
        folder / "qavrin.pak",
        {{"data/script/boot_product.nut", BootScript(row)}, {"data/act/held.act", CountingAct()}}, &error))
        << error;
    const RunResult r = RunProgramIn(folder, {"--log", "--frames", "600"});
    ASSERT_FALSE(r.timedOut) << r.output;
    for (const char* marker : {"AddressSanitizer", "script runtime error", "error in "})
        EXPECT_EQ(r.output.find(marker), std::string::npos) << marker;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadText(folder / "result.txt"), row.expected);
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "the program's output:\n" << r.output;
    } else {
        fs::remove_all(folder);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptThreadHolders, ::testing::ValuesIn(kHolderRows),
                         [](const ::testing::TestParamInfo<HolderRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qavrin
