// qavrin headless, without --log (and some with it), on boot scripts that raise errors or only look
// as if they might: the whole of stdout and stderr is checked. Valid code and errors a script
// catches print nothing; an error no script catches prints one block (its value as text, where the
// call came from, the stack where it was raised), once. With --log every compile error and every
// file a script asked for that is missing or refused is a line too, and repeats are counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/main/tests/act_file_text.h"
#include "app/main/tests/fixture.h"
#include "tools/writers/take_writer.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

struct ReportRow {
    const char* name;
    std::string boot;
    std::string output;  // all the program prints
    int exitCode = 0;
    std::map<std::string, std::string> files = {};
    std::map<std::string, std::string> acts = {};  // act files by their JSON description
    bool log = false;                               // run with --log
};

void PrintTo(const ReportRow& row, std::ostream* out) {
    *out << row.name;
}

const char* const kUpdate = "error in the global update function (the program goes on)\n";

// An update function that ends the game at its third step, after `body` ran twice.
std::string TwoSteps(const std::string& body) {
    return "::steps <- 0;\n"
           "varnok.SetGlobalUpdateFunction(function() {\n"
           "  if (++::steps == 3) ExitGame();\n" +
           body + "});\n";
}

std::string Report(const std::string& message, const std::string& context, const std::string& stack) {
    return "script runtime error: " + message + "\n" + context + stack;
}

std::string At(const char* function, int line) {
    return std::string("  at ") + function + " (data/script/boot_product.nut:" + std::to_string(line) + ")\n";
}

// Motion 1: one key frame that does not loop, so the motion ends at the actor's first step.
std::string EndingTake() {
    qvtools::TakeFileSpec spec;
    std::string error;
    EXPECT_TRUE(qvtools::TakeFileFromJson(
        R"({"entries": [{"motion": 1, "take": {"loop": false, "keyframes": [{"duration": 1}]}}]})", spec, error))
        << error;
    const qvtools::Bytes bytes = qvtools::WriteTakeFile(spec);
    return std::string(bytes.begin(), bytes.end());
}

const char* const kActor =
    "::m <- varnok.Actor2DManager();\n"
    "::c <- ::m.CreateActor2D(0, 0, 1, null, null);\n";

const char* const kScriptFile = "error in the script file \"data/script/part.nut\" (CompileFile returns false)\n";
// An act "title" that starts when loaded, of one layer "menu" whose script is `menu`, and the
// global script `global`.
std::string MenuAct(const std::string& menu, const std::string& global = "") {
    return R"({"object": {"class": "ActData", "properties": {"stName": "title", "autostart": true},
      "script": {"text": )" +
           picojson::value(global).serialize() + R"(},
      "layers": [{"class": "Layer", "properties": {"stName": "menu", "layerID": 1},
                  "script": {"text": )" +
           picojson::value(menu).serialize() + "}}]}}";
}

// Files a script asks for that are not there or do not load, each loader returning false.
const std::string kMissingFiles =
    "local t = {};\n"
    "if (varnok.LoadTable(\"save/none.tbl\", t)) throw \"loaded\";\n"
    "if (varnok.LoadTableEx(\"data/none.tbl\", t, true)) throw \"loaded\";\n"
    "if (varnok.LoadTableEx(\"save/none.tbl\", t, false)) throw \"loaded\";\n"
    "if (varnok.LoadCSVtoTable(\"data/none.csv\", t)) throw \"loaded\";\n"
    "if (varnok.GetPrivateProfileString(\"s\", \"k\", \"d\", \"none.ini\") != \"d\") throw \"read\";\n"
    "if (varnok.AnimationSet2D().Load(\"data/anime/none.take\", null)) throw \"loaded\";\n"
    "if (varnok.SoundPlayer().Open(\"data/sound/none.wav\")) throw \"opened\";\n"
    "if (varnok.SoundPlayer().Open(\"data/sound/bad.wav\")) throw \"opened\";\n"
    "if (varnok.StreamingSoundPlayer().Open(\"data/sound/none.ogg\", false)) throw \"opened\";\n"
    "try { libact.LoadPlugin(\"none\"); throw \"loaded\"; } catch (e) { if (e == \"loaded\") throw e; }\n";
// Plug-ins that are no module (random bytes, a file too short), asked for at every step.
const std::string kDamagedPlugins =
    "  foreach (name in [\"broken\", \"short\"]) {\n"
    "    try { libact.LoadPlugin(name); throw \"loaded\"; } catch (e) { if (e == \"loaded\") throw e; }\n"
    "  }\n";
std::string RandomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}
const std::map<std::string, std::string> kDamagedFiles = {{"data/sound/bad.wav", "not a sound"},
                                                          {"data/plugin/broken.so", RandomBytes(4096)},
                                                          {"data/plugin/short.so",
                                                           "\x7f"
                                                           "ELF"}};

// An Actor2DProcGroup's Foreach, which calls its function with the actor as this and no
// parameters, handed a function that takes one: five times in a step.
const std::string kForeachWithAParameter = std::string(kActor) +
                                           "::q <- varnok.Actor2DProcGroup();\n::q.Add(::c);\n"
                                           "varnok.SetGlobalUpdateFunction(function() {\n"
                                           "  for (local i = 0; i < 5; ++i) ::q.Foreach(function(a) {});\n"
                                           "  ExitGame();\n"
                                           "});\n";
const char* const kForeachReport =
    "error in the Actor2DProcGroup Foreach function (the program goes on): wrong number of parameters\n"
    "  at Foreach (NATIVE:-1)\n"
    "  at unknown (data/script/boot_product.nut:6)\n";

const char* const kLoadTitle = "::title <- libact.LoadAct(\"data/act/title.act\");\n";
// The act's layer "menu" gets the navigation events.
const char* const kFocusMenu = "libact.SetFocus(::title);\n::title.menu.SetFocus();\n";
const char* const kMenuOnOK = "function OnOK() {\n  throw \"not ok\";\n}\n";
const char* const kOnOKReport =
    "script runtime error: not ok\n"
    "error in the event OnOK of the act layer \"menu\" in data/act/title.act (the program goes on)\n"
    "  at OnOK (data/act/title.act/menu:2)\n"
    "  at OnOK (NATIVE:-1)\n";

const ReportRow kRows[] = {
    {"DelegateCallsOnABoundInstancePrintNothing",
     "local m = varnok.Matrix();\n"
     "m.tostring(); m.getclass(); m.rawin(\"x\"); m.weakref();\n" +
         TwoSteps("  local n = varnok.Matrix();\n  n.tostring(); n.getclass(); n.rawin(\"x\");\n"),
     ""},
    {"AMisspeltMemberIsOneReport", TwoSteps("  local m = varnok.Matrix();\n  return m.nothere;\n"),
     Report("the index 'nothere' does not exist", kUpdate, At("unknown", 5))},
    {"AThreadsErrorCaughtAroundItsCallPrintsNothing",
     "local th = newthread(function() { throw \"inside\"; });\n"
     "local caught = null;\n"
     "try { th.call(); } catch (e) { caught = e; }\n"
     "if (caught != \"inside\") throw \"not caught: \" + caught;\n" +
         TwoSteps("  try { newthread(function() { return ::nothere; }).call(); } catch (e) {}\n"),
     ""},
    {"ACaughtRaiseThroughANativePrintsNothing",
     "::m <- varnok.Actor2DManager();\n"
     "::c <- ::m.CreateActor2D(0, 0, 1, null, null);\n"
     "::c.SetUpdateFunction(function() { throw \"boom\"; });\n" +
         TwoSteps("  try { ::c.Update(); } catch (e) {}\n"
                  "  newthread(function() { try { ::c.Update(); } catch (e) {} }).call();\n"
                  "  try { newthread(function() { ::c.Update(); }).call(); } catch (e) {}\n"
                  "  try { varnok.Matrix().nothere; } catch (e) {}\n"),
     ""},
    {"AnActorsRaiseThroughABoundCallIsOneReport",
     "::m <- varnok.Actor2DManager();\n"
     "::c <- ::m.CreateActor2D(0, 0, 1, null, null);\n"
     "::c.SetUpdateFunction(function() {\n"
     "  throw \"boom\";\n"
     "});\n" +
         TwoSteps("  ::c.Update();\n"),
     Report("boom", kUpdate, At("unknown", 4) + "  at Update (NATIVE:-1)\n" + At("unknown", 9))},
    {"ThrownValuesThatAreNotStringsAreNamed",
     "::steps <- 0;\n"
     "varnok.SetGlobalUpdateFunction(function() {\n"
     "  ++::steps;\n"
     "  if (::steps == 1) throw 4242;\n"
     "  if (::steps == 2) throw null;\n"
     "  if (::steps == 3) throw { a = 1 };\n"
     "  if (::steps == 4) throw varnok.Matrix();\n"
     "  ExitGame();\n"
     "});\n",
     Report("4242", kUpdate, At("unknown", 4)) + Report("null", kUpdate, At("unknown", 5)) +
         Report("(table)", kUpdate, At("unknown", 6)) + Report("(Matrix)", kUpdate, At("unknown", 7))},
    {"ABootScriptRaisingANumberNamesItsPlace", "::a <- 1;\nthrow 4243;\n",
     "qavrin: start-up failed: the boot script data/script/boot_product.nut failed: "
     "data/script/boot_product.nut:2: 4243\n",
     1},
    {"AFailingScriptFileIsOneReport",
     "if (varnok.CompileFile(\"data/script/part.nut\", null)) throw \"it ran\";\n" + TwoSteps(""),
     Report("part failed", "error in the script file \"data/script/part.nut\" (CompileFile returns false)\n",
            "  at main (data/script/part.nut:2)\n  at CompileFile (NATIVE:-1)\n" + At("main", 1)),
     0,
     {{"data/script/part.nut", "::part <- 1;\nthrow \"part failed\";\n"}}},
    // A script file's failure is CompileFile's to report: it returns false, so a try around the
    // call catches nothing.
    {"ARaiseInAScriptFileLoadedInsideATryIsOneReport",
     "try { if (varnok.CompileFile(\"data/script/part.nut\", null)) throw \"it ran\"; } catch (e) { throw e; "
     "}\n" +
         TwoSteps(""),
     Report("part failed", kScriptFile,
            "  at main (data/script/part.nut:2)\n  at CompileFile (NATIVE:-1)\n" + At("main", 1)),
     0,
     {{"data/script/part.nut", "::part <- 1;\nthrow \"part failed\";\n"}}},
    {"AScriptFileThatDoesNotCompileIsOneReport",
     TwoSteps("  if (varnok.CompileFile(\"data/script/part.nut\", null)) throw \"it ran\";\n"),
     std::string("script compile error: data/script/part.nut:2:12: expression expected\n") + kScriptFile,
     0,
     {{"data/script/part.nut", "::part <- 1;\nlocal x = ;\n"}}},
    {"AScriptFileThatCannotBeReadIsNamedOnce",
     TwoSteps("  if (varnok.CompileFile(\"data/script/prat.nut\", null)) throw \"it ran\";\n"),
     "script file \"data/script/prat.nut\" cannot be read: not in the packages (CompileFile returns "
     "false)\n"},
    // The boot script fails because a file it loaded failed: that file's report comes first.
    {"ABootScriptFailingOnAFailedFileShowsThatFilesReportFirst",
     "if (!varnok.CompileFile(\"data/script/init.nut\", this)) throw \"init.nut did not load\";\n",
     Report("init failed", "error in the script file \"data/script/init.nut\" (CompileFile returns false)\n",
            "  at main (data/script/init.nut:2)\n  at CompileFile (NATIVE:-1)\n" + At("main", 1)) +
         "qavrin: start-up failed: the boot script data/script/boot_product.nut failed: "
         "data/script/boot_product.nut:1: init.nut did not load\n",
     1,
     {{"data/script/init.nut", "::a <- 1;\nthrow \"init failed\";\n"}}},
    // Callbacks an engine call runs and drops: reported where they raised, a try around the call
    // or not.
    {"AForeachFunctionsRaiseUnderATryIsOneReportWithItsLine",
     std::string(kActor) + "::q <- varnok.Actor2DProcGroup();\n::q.Add(::c);\n" +
         TwoSteps("  try { ::q.Foreach(function() {\n    throw \"in foreach\";\n  }); } catch (e) {}\n"),
     Report("in foreach", "error in the Actor2DProcGroup Foreach function (the program goes on)\n",
            At("unknown", 9) + "  at Foreach (NATIVE:-1)\n" + At("unknown", 8))},
    {"AnEndMotionFunctionsRaiseUnderATryIsOneReportWithItsLine",
     "::g <- varnok.Actor2DGroup();\n"
     "::m <- varnok.Actor2DManager();\n"
     "::m.Init(::g);\n"
     "if (!::m.LoadAnimationData(\"data/anime/end.take\", null)) throw \"no take\";\n"
     "::c <- ::m.CreateActor2D(0, 0, 1, null, null);\n"
     "::c.SetMotion(1, 0);\n"
     "::c.SetEndMotionCallbackFunction(function() {\n"
     "  throw \"motion over\";\n"
     "});\n" +
         TwoSteps("  try { ::g.Update(); } catch (e) {}\n"),
     Report("motion over", "error in end-motion function (the program goes on)\n",
            At("unknown", 8) + "  at Update (NATIVE:-1)\n" + At("unknown", 13)),
     0,
     {{"data/anime/end.take", EndingTake()}}},
    // A callback's error reported where it was dropped stays reported whatever is caught later.
    {"ADroppedErrorThenACaughtCompileErrorIsReported",
     std::string(kActor) + "::q <- varnok.Actor2DProcGroup();\n::q.Add(::c);\n" +
         TwoSteps("  ::q.Foreach(function() { throw \"dropped\"; });\n"
                  "  try { compilestring(\"(\"); } catch (e) {}\n"),
     Report("dropped", "error in the Actor2DProcGroup Foreach function (the program goes on)\n",
            At("unknown", 8) + "  at Foreach (NATIVE:-1)\n" + At("unknown", 8))},
    // Raised inside a slot metamethod, caught by the script that read the member.
    {"ASlotMetamethodsFailingCallCaughtAroundTheAccessPrintsNothing",
     std::string(kActor) + "::c.SetUpdateFunction(function() { throw \"in update\"; });\n" +
         "class P {\n"
         "  function _get(k) { if (k == \"t\") newthread(function() { throw \"in thread\"; }).call(); "
         "::c.Update(); }\n"
         "  function _set(k, x) { newthread(function() { throw \"in thread\"; }).call(); }\n"
         "}\n" +
         TwoSteps("  try { P().t; } catch (e) {}\n  try { P().u; } catch (e) {}\n  try { P().t = 1; } catch "
                  "(e) {}\n"
                  "  newthread(function() { try { P().t; } catch (e) {} }).call();\n"
                  "  newthread(function() { try { P().u; } catch (e) {} }).call();\n"
                  "  newthread(function() { try { P().t = 1; } catch (e) {} }).call();\n"),
     ""},
    {"ValuesThrownInAnActorsUpdateCaughtInAThreadPrintNothing",
     std::string(kActor) + "::c.SetUpdateFunction(function() { throw ::what; });\n" +
         TwoSteps("  foreach (w in [42, 4.5, true, null, { a = 1 }, varnok.Matrix()]) {\n"
                  "    ::what <- w;\n"
                  "    newthread(function() { try { ::c.Update(); } catch (e) {} }).call();\n"
                  "  }\n"),
     ""},
    // The same text raised again elsewhere, after a script caught the first: the new place.
    {"TheSameTextRaisedAgainElsewhereNamesTheNewPlace",
     std::string(kActor) + "::c.SetUpdateFunction(function() { throw 4244; });\n" +
         TwoSteps("  if (::steps == 1) {\n"
                  "    newthread(function() { try { ::c.Update(); } catch (e) {} }).call();\n"
                  "    throw 4244;\n"
                  "  }\n"),
     Report("4244", kUpdate, At("unknown", 9))},
    // pcall, sort comparators, map callbacks and metamethods do not raise their errors themselves;
    // one nothing catches is reported with the line that raised it and the calls on the way.
    {"APcallsErrorNoScriptCatchesNamesTheLineThatRaisedIt",
     "function save_slot() {\n  throw \"save slot is full\";\n}\n" + TwoSteps("  save_slot.pcall(this);\n"),
     Report("save slot is full", kUpdate,
            At("save_slot", 2) + "  at pcall (NATIVE:-1)\n" + At("unknown", 7))},
    {"AComparatorsTypoNoScriptCatchesNamesTheLineThatRaisedIt",
     "function by_points(a, b) {\n  local d = a.points - b.ponits;\n  return d;\n}\n" +
         TwoSteps("  local scores = [{ points = 1 }, { points = 2 }];\n  scores.sort(by_points);\n"),
     Report("the index 'ponits' does not exist", kUpdate,
            At("by_points", 2) + "  at sort (NATIVE:-1)\n" + At("unknown", 9))},
    {"AMapCallbacksTypoNoScriptCatchesNamesTheLineThatRaisedIt",
     TwoSteps("  [1, 2].map(function(x) {\n    local y = x * 2;\n    return y + z;\n  });\n"),
     Report("the index 'z' does not exist", kUpdate,
            At("unknown", 6) + "  at map (NATIVE:-1)\n" + At("unknown", 4))},
    // One typo in _tostring, reached from two lines: one place, one report.
    {"AMetamethodsTypoIsOnePlaceWhereverItIsReachedFrom",
     "class Money {\n  function _tostring() {\n    return \"$\" + this.amout;\n  }\n}\n" +
         TwoSteps("  if (::steps == 1) Money().tostring();\n  if (::steps == 2) ::s <- \"\" + Money();\n"),
     Report("the index 'amout' does not exist", kUpdate,
            At("_tostring", 3) + "  at tostring (NATIVE:-1)\n" + At("unknown", 9))},
    // A sort comparator's raise caught around the sort names no later failure with its text.
    {"ACaughtComparatorsRaiseNamesNoLaterFailure",
     "function by_score(a, b) {\n  throw \"no score\";\n}\nfunction rank() {\n  throw \"no score\";\n}\n" +
         TwoSteps("  try { [3, 1].sort(by_score); } catch (e) {}\n  rank.pcall(this);\n"),
     Report("no score", kUpdate, At("rank", 5) + "  at pcall (NATIVE:-1)\n" + At("unknown", 11))},
    // A compile error is a new error, after any error a script caught.
    {"ACompileErrorAfterACaughtErrorIsReportedWithItsPlace",
     TwoSteps("  try { throw \"first\"; } catch (e) {}\n  compilestring(\"(\");\n"),
     Report("expression expected", kUpdate, At("unknown", 5))},
    {"AnActLayersCallbackNamesTheActFileAndTheLayer",
     std::string(kLoadTitle) + TwoSteps(""),
     Report("menu broke",
            "error in the callback Update of the act layer \"menu\" in data/act/title.act (the program goes "
            "on)\n",
            "  at Update (data/act/title.act/menu:3)\n"),
     0,
     {},
     {{"data/act/title.act",
       MenuAct("function Update() {\n  local broken = true;\n  throw \"menu broke\";\n}\n")}}},
    {"AnActLayersEventUnderATryIsOneReport",
     std::string(kLoadTitle) + kFocusMenu + TwoSteps("  try { libact.OnOK(); } catch (e) {}\n"),
     kOnOKReport + At("unknown", 7),
     0,
     {},
     {{"data/act/title.act", MenuAct(kMenuOnOK)}}},
    {"AnActLayersEventIsReportedAndACaughtCompileErrorIsNot",
     std::string(kLoadTitle) + kFocusMenu +
         TwoSteps("  libact.OnOK();\n  try { compilestring(\"(\"); } catch (e) {}\n"),
     kOnOKReport + At("unknown", 7),
     0,
     {},
     {{"data/act/title.act", MenuAct(kMenuOnOK)}}},
    {"AnActScriptsCompileFileReportsWhatItDrops",
     std::string(kLoadTitle) + TwoSteps(""),
     "script file \"data/script/none.nut\" cannot be read: not in the packages (CompileFile returns false)\n"
     "script compile error: data/script/broken.nut:1:11: expected 'IDENTIFIER'\n"
     "error in the script file \"data/script/broken.nut\" (CompileFile returns false)\n" +
         Report("part failed",
                "error in the script file \"data/script/part.nut\" (CompileFile returns false)\n",
                "  at main (data/script/part.nut:2)\n  at CompileFile (NATIVE:-1)\n"
                "  at Init (data/act/title.act/menu:4)\n  at LoadAct (NATIVE:-1)\n" +
                    At("main", 1)),
     0,
     {{"data/script/broken.nut", "function (\n"},
      {"data/script/part.nut", "::part <- 1;\nthrow \"part failed\";\n"}},
     {{"data/act/title.act", MenuAct("function Init() {\n"
                                     "  CompileFile(\"data/script/none.nut\", this);\n"
                                     "  CompileFile(\"data/script/broken.nut\", this);\n"
                                     "  CompileFile(\"data/script/part.nut\", this);\n"
                                     "}\n")}}},
    {"AnActLayersScriptThatDoesNotCompileIsOneReport",
     std::string(kLoadTitle) + TwoSteps(""),
     "script compile error: data/act/title.act/menu:2:4: expression expected\n"
     "error in the script of the act layer \"menu\" in data/act/title.act (it does not run)\n",
     0,
     {},
     {{"data/act/title.act", MenuAct("function Update() {\n  )\n}\n")}}},
    // A caught compilestring's compile error is a line with --log, nothing without.
    {"ACaughtCompilestringPrintsNothing",
     TwoSteps("  try { compilestring(\"local y = ;\", \"cs2.nut\"); } catch (e) {}\n"), ""},
    {"ACaughtCompilestringIsALineWithTheLog",
     TwoSteps("  if (::steps == 1) {\n"
              "    try { compilestring(\"local y = ;\", \"cs2.nut\"); } catch (e) {}\n"
              "    try { compilestring(\"local y = ;\", \"cs2.nut\"); } catch (e) {}\n"
              "  }\n"),
     "script compile error: cs2.nut:1:11: expression expected\n"
     "script compile error: cs2.nut:1:11: expression expected\n",
     0,
     {},
     {},
     true},
    // Missing and refused files: the loaders return false; --log names each file once, however
    // often a script asks for it (LoadTable and LoadTableEx of one file, every step).
    {"MissingFilesPrintNothing", kMissingFiles + TwoSteps(kDamagedPlugins), "", 0, kDamagedFiles},
    {"MissingFilesAreNamedWithTheLog",
     kMissingFiles + TwoSteps(kDamagedPlugins),
     "table file \"save/none.tbl\" cannot be read: no such file\n"
     "table file \"data/none.tbl\" cannot be read: not in the packages\n"
     "CSV file \"data/none.csv\" cannot be read: not in the packages\n"
     "INI file \"none.ini\" cannot be read: no such file\n"
     "take file \"data/anime/none.take\" cannot be read: not in the packages\n"
     "sound file \"data/sound/none.wav\" cannot be read: not in the packages\n"
     "sound file \"data/sound/bad.wav\" did not load: damaged, cut short or not a sound file this program "
     "reads\n"
     "sound file \"data/sound/none.ogg\" cannot be read: not in the packages\n"
     "libact: plug-in data/plugin/none.so cannot be read: not in the packages\n"
     "libact: plug-in data/plugin/broken.so did not load: damaged, cut short or not a plug-in for this "
     "machine "
     "(invalid ELF header)\n"
     "libact: plug-in data/plugin/short.so did not load: damaged, cut short or not a plug-in for this "
     "machine "
     "(file too short)\n",
     0,
     kDamagedFiles,
     {},
     true},
    // A path whose _tostring fails: the file function raises that error at its call, once; a try
    // there catches it.
    {"APathWhoseTostringFailsIsOneReportAtTheCall",
     "class Slot {\n  function _tostring() {\n    return \"save/\" + this.nmae;\n  }\n}\n" +
         TwoSteps("  if (::steps == 1) try { varnok.SaveTable(Slot(), {}); } catch (e) {}\n"
                  "  if (::steps == 2) varnok.LoadTable(Slot(), {});\n"),
     Report("the index 'nmae' does not exist", kUpdate, At("unknown", 10))},
    // A callback that cannot be called is reported at the script line that made the call; with
    // --log its repeats are counted under that place.
    {"AForeachFunctionThatCannotBeCalledIsOneReport", kForeachWithAParameter, kForeachReport},
    {"AForeachFunctionThatCannotBeCalledCountsItsRepeatsAtItsPlace",
     kForeachWithAParameter,
     std::string(kForeachReport) +
         "error in the Actor2DProcGroup Foreach function (the program goes on): wrong number of parameters "
         "(data/script/boot_product.nut:6) again 4 times\n",
     0,
     {},
     {},
     true},
    // The global script is built when the act is loaded, then again (the same error) when it starts.
    {"ActScriptsRaisingAtTheirTopLevelAreReportedOnce",
     std::string(kLoadTitle) + TwoSteps(""),
     Report("title top",
            "error in the script of the act \"title\" in data/act/title.act (the program goes on)\n",
            "  at main (data/act/title.act:3)\n  at LoadAct (NATIVE:-1)\n" + At("main", 1)) +
         Report("menu top",
                "error in the script of the act layer \"menu\" in data/act/title.act (the program goes on)\n",
                "  at main (data/act/title.act/menu:2)\n  at LoadAct (NATIVE:-1)\n" + At("main", 1)),
     0,
     {},
     {{"data/act/title.act", MenuAct("::menuRan <- true;\nthrow \"menu top\";\n",
                                     "::titleRan <- true;\n\nthrow \"title top\";\n")}}},
};

class ScriptErrorReports : public ::testing::TestWithParam<ReportRow> {};

TEST_P(ScriptErrorReports, PrintOneBlockPerUncaughtError) {
    const ReportRow& row = GetParam();
    const fs::path folder = NewFolder(std::string("script_error_") + row.name);
    InstallProgram(folder);
    std::map<std::string, std::string> files = row.files;
    files["data/script/boot_product.nut"] = row.boot;
    for (const auto& [path, json] : row.acts) files[path] = ActFileText(json);
    std::string error;
    ASSERT_TRUE(WritePackage(folder / "qavrin.pak", files, &error)) << error;
    std::vector<std::string> args{"--frames", "100"};
    if (row.log) args.push_back("--log");
    const RunResult r = RunProgramIn(folder, args);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
    EXPECT_EQ(r.output, row.output);
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

// One place raising a new message every step: ten reports, then one line; with --log all are
// printed.
TEST(ScriptErrorReportsPerPlace, TenDistinctMessagesFromOnePlaceThenOneLine) {
    const fs::path folder = NewFolder("script_error_per_place");
    InstallProgram(folder);
    const std::string boot = "::enemies <- [];\n"
                             "::n <- 0;\n"
                             "varnok.SetGlobalUpdateFunction(function() {\n"
                             "  if (++::n == 30) ExitGame();\n"
                             "  return ::enemies[::n];\n"
                             "});\n";
    std::string error;
    ASSERT_TRUE(WritePackage(folder / "qavrin.pak", {{"data/script/boot_product.nut", boot}}, &error)) << error;
    for (bool log : {false, true}) {
        SCOPED_TRACE(log ? "with --log" : "without --log");
        std::vector<std::string> args{"--frames", "100"};
        if (log) args.push_back("--log");
        const RunResult r = RunProgramIn(folder, args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        std::string expected;
        for (int n = 1; n <= (log ? 29 : 10); ++n)
            expected += Report("the index '" + std::to_string(n) + "' does not exist", kUpdate, At("unknown", 5));
        if (log) {
            // Start-up lines of the log come first.
            EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("the rest from there"), std::string::npos) << r.output;
        } else {
            expected += "more than 10 distinct script errors from data/script/boot_product.nut:5: the rest from "
                        "there are printed with --log\n";
            EXPECT_EQ(r.output, expected);
        }
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptErrorReports, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ReportRow>& info) {
                             return std::string(info.param.name);
                         });

// A message of a quarter of a million bytes, new at every step, is kept and printed cut.
TEST(ScriptErrorReportsLong, ALongMessageIsCutAndMarked) {
    const fs::path folder = NewFolder("script_error_long_message");
    InstallProgram(folder);
    const std::string boot = "local s = \"0123456789abcdef\";\n"
                             "while (s.len() < 200000) s += s;\n" +
                             TwoSteps("  throw s + ::steps;\n");
    std::string error;
    ASSERT_TRUE(WritePackage(folder / "qavrin.pak", {{"data/script/boot_product.nut", boot}}, &error)) << error;
    const RunResult r = RunProgramIn(folder, {"--frames", "100"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    std::string head;
    while (head.size() < 4096) head += "0123456789abcdef";
    // Each step's message differs only past the cut: the second is the same report.
    const std::string expected =
        Report(head + "... (cut: 262145 bytes in all)", kUpdate, At("unknown", 6));
    EXPECT_EQ(r.output, expected);
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace qavrin
