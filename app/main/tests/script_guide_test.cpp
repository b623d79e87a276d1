// The script guide (docs/scripting.md) against the program: every name the program registers in
// its script VMs has its place in the guide's reference, and the guide's example game, packed with
// zqtool, runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/core/script_host.h"
#include "app/main/tests/fixture.h"
#include "app/main/tests/jpeg_reader.h"
#include "script/sqrat/sqrat.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

// Walks the root table of the VM it runs in and writes "SECTION<tab>NAME" lines to OUT: a table's
// or class's members under its dotted path, the root's own names under ROOT. A derived class
// lists its base's members too. Names starting with "_", constructors and weakref are the VM's own.
const char* const kWalker = R"(
local lines = [];
local function Skipped(k) {
    return typeof k != "string" || k.len() == 0 || k[0] == '_' || k == "constructor" || k == "weakref";
}
local function ClassMembers(section, cls) {
    foreach (k, v in cls) {
        if (!Skipped(k))
            lines.append(section + "\t" + k);
    }
    // Properties live in tables of their own, a base class's in its own class.
    for (local c = cls; c != null; c = c.getbase()) {
        foreach (key in ["__getTable", "__setTable"]) {
            if (c.rawin(key)) {
                foreach (k, v in c.rawget(key)) {
                    if (!Skipped(k))
                        lines.append(section + "\t" + k);
                }
            }
        }
    }
}
local walker = {};  // recursion through a table: a local function does not see itself
walker.Walk <- function(section, prefix, t, depth) {
    foreach (k, v in t) {
        if (Skipped(k))
            continue;
        lines.append(section + "\t" + k);
        local name = prefix + k;
        local kind = ::type(v);  // typeof would ask a bound instance's _typeof
        if (kind == "table" && depth < 3)
            walker.Walk(name, name + ".", v, depth + 1);
        else if (kind == "class")
            ClassMembers(name, v);
        else if (kind == "instance")
            ClassMembers(name, v.getclass());
    }
}
walker.Walk(ROOT, PREFIX, ::getroottable(), 0);
local f = ::file(OUT, "w");
local b = ::blob(0);
foreach (line in lines) {
    foreach (c in line + "\n")
        b.writen(c, 'b');
}
f.writeblob(b);
f.close();
)";

std::string Walker(const std::string& root, const std::string& prefix, const std::string& out) {
    return "local ROOT = \"" + root + "\";\nlocal PREFIX = \"" + prefix + "\";\nlocal OUT = \"" + out +
           "\";\n" + kWalker;
}

std::set<std::string> ReadLines(const fs::path& path) {
    std::set<std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

// What a bare script VM has (the Squirrel standard libraries), walked in this process.
std::set<std::string> BaseNames(const fs::path& folder, const std::string& root, const std::string& prefix) {
    const fs::path out = folder / ("base_" + std::to_string(root.size()) + ".txt");
    HSQUIRRELVM v = Varnok::CreateScriptVM();
    {
        Sqrat::Script script(v);
        script.CompileString(Walker(root, prefix, out.string()), "walker");
        script.Run();
    }
    sq_close(v);
    return ReadLines(out);
}

// The guide's sections: each heading's first name in backticks, with the text up to the next
// heading.
std::map<std::string, std::string> GuideSections(const std::string& guide) {
    std::map<std::string, std::string> sections;
    std::string current;
    std::istringstream in(guide);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            const auto open = line.find('`');
            const auto close = open == std::string::npos ? open : line.find('`', open + 1);
            current = close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
            if (!current.empty()) sections[current];
            continue;
        }
        if (!current.empty()) sections[current] += line + "\n";
    }
    return sections;
}

TEST(ScriptGuide, EveryRegisteredNameIsInTheReference) {
    const fs::path folder = NewFolder("script_guide_names");
    InstallProgram(folder);
    const std::string boot = Walker("::", "", "names.txt") +
                             "varnok.renderer.CompileFile(\"data/script/names_render.nut\");\n"
                             "ExitGame();\n";
    std::string error;
    ASSERT_TRUE(
        WritePackage(folder / "qavrin.pak",
                     {{"data/script/boot_product.nut", boot},
                      {"data/script/names_render.nut", Walker("render::", "render::", "render_names.txt")}},
                     &error))
        << error;
    const RunResult run = RunProgramIn(folder, {"--log", "--frames", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::set<std::string> names = ReadLines(folder / "names.txt");
    const std::set<std::string> render = ReadLines(folder / "render_names.txt");
    ASSERT_GT(names.size(), 100u) << run.output;
    ASSERT_GT(render.size(), 5u) << run.output;
    for (const auto& line : BaseNames(folder, "::", "")) names.erase(line);
    for (const auto& line : render) names.insert(line);
    for (const auto& line : BaseNames(folder, "render::", "render::")) names.erase(line);
    // The renderer's default render function is the engine's own.
    names.erase("render::\t__RenderDefault");

    const auto sections = GuideSections(ReadText(fs::path(QV_SOURCE_DIR) / "docs/scripting.md"));
    std::vector<std::string> missing;
    for (const auto& line : names) {
        const auto tab = line.find('\t');
        const std::string section = line.substr(0, tab), name = line.substr(tab + 1);
        const auto found = sections.find(section);
        if (found == sections.end() || (found->second.find("`" + name + "`") == std::string::npos &&
                                        found->second.find("`" + name + "(") == std::string::npos))
            missing.push_back(section + " " + name);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " names are not in docs/scripting.md, e.g. "
                                 << (missing.empty() ? "" : missing.front()) << "\n"
                                 << [&] {
                                        std::string all;
                                        for (const auto& m : missing) all += m + "\n";
                                        return all;
                                    }();
    fs::remove_all(folder);
}

// The guide's example game, built by docs/example/make.sh (the guide's commands) and played
// headless: Right held moves the ball, Space chimes and counts, Escape saves the count and ends;
// the next run reads the count back.
TEST(ScriptGuide, TheExampleGameRuns) {
    // The guide shows the example's scripts whole.
    const std::string guide = ReadText(fs::path(QV_SOURCE_DIR) / "docs/scripting.md");
    for (const char* script : {"boot_product.nut", "render.nut"}) {
        const std::string text = ReadText(fs::path(QV_SOURCE_DIR) / "docs/example/data/script" / script);
        EXPECT_FALSE(text.empty()) << script;
        EXPECT_NE(guide.find(text), std::string::npos) << script << " is not in the guide as it is";
    }

    const fs::path folder = NewFolder("script_guide_example");
    const fs::path bin = fs::path(QV_ZQTOOL).parent_path();
    fs::remove_all(folder);
    const std::string make = "bash '" + std::string(QV_SOURCE_DIR) + "/docs/example/make.sh' '" +
                             bin.string() + "' '" + folder.string() + "' 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::ofstream(folder / "events.txt")
        << "5 key Right down\n25 key Right up\n10 key space down\n12 key space up\n"
           "40 key Escape down\n";
    RunResult run = RunProgramIn(folder, {"--log", "--input-events", (folder / "events.txt").string(),
                                          "--screenshot-at", "35", "--frames", "100"});
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("chimes so far: 0"), std::string::npos) << run.output;
    for (const char* bad : {"error", "did not load", "CompileFile"})
        EXPECT_EQ(run.output.find(bad), std::string::npos) << bad << " in:\n" << run.output;

    // The ball (a yellow disc of radius 30 from 640, 360) moved right about 20 steps of 6 pixels.
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(ReadJpeg((folder / "ss/00001.jpg").string(), JCS_RGB, &w, &h, &rgb)) << run.output;
    ASSERT_EQ(w, 1280);
    auto at = [&](int x, int y) { return &rgb[(std::size_t(y) * w + x) * 3]; };
    const std::uint8_t* ball = at(760, 360);
    EXPECT_GT(ball[0], 200);
    EXPECT_GT(ball[1], 160);
    EXPECT_LT(ball[2], 110);
    const std::uint8_t* start = at(640, 360);
    EXPECT_LT(start[0] + start[1] + start[2], 60) << "the ball is still where it started";

    // Escape saved the count; the next run reads it.
    ASSERT_TRUE(fs::exists(folder / "save/example.tbl")) << run.output;
    run = RunProgramIn(folder, {"--log", "--frames", "3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("chimes so far: 1"), std::string::npos) << run.output;
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace qavrin
