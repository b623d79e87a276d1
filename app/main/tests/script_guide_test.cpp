// The script guide (docs/scripting.md) against the program: every name the program registers in
// its script VMs has its place in the guide's reference, the guide's example game, packed with
// zqtool, runs, and its own-key recipe signs the game with a pair of its own.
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

// Bright pixels (every channel above 150) of an RGB picture w pixels wide inside [x0, x1) x [y0, y1).
int BrightIn(const std::vector<std::uint8_t>& rgb, int w, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            if (p[0] > 150 && p[1] > 150 && p[2] > 150) ++n;
        }
    return n;
}

// The sum of channel differences of two pictures of width w inside [x0, x1) x [y0, y1).
long DifferenceIn(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w, int x0,
                  int y0, int x1, int y1) {
    long d = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * w + x) * 3 + c;
                d += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
            }
    return d;
}

// The guide's example game, built by docs/example/make.sh (the guide's own packing commands, run
// in a folder outside the repository, with a key pair made as the guide says) and played
// headless: Right held moves the ball, Space chimes, counts, saves at once and shows the count as
// text; --frames ends the game, and the next run reads the count back.
TEST(ScriptGuide, TheExampleGameRuns) {
    // The guide shows the example's files whole, and make.sh runs the guide's commands as written.
    const fs::path example = fs::path(QV_SOURCE_DIR) / "docs/example";
    const std::string guide = ReadText(fs::path(QV_SOURCE_DIR) / "docs/scripting.md");
    for (const char* file : {"data/script/boot_product.nut", "data/script/render.nut", "hud.act.json",
                             "ball.take.json", "chime.sound.json"}) {
        const std::string text = ReadText(example / file);
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_NE(guide.find(text), std::string::npos) << file << " is not in the guide as it is";
    }
    const std::string script = ReadText(example / "make.sh");
    const std::string from = "# --- as in the guide ---\n";
    const auto begin = script.find(from), end = script.find("# --- end ---");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end);
    const std::string commands = script.substr(begin + from.size(), end - begin - from.size());
    EXPECT_NE(guide.find("```sh\nqv=$HOME/src/qavrin"), std::string::npos);
    EXPECT_NE(guide.find(commands), std::string::npos) << "make.sh's commands are not in the guide:\n"
                                                       << commands;

    // A folder outside the repository: the game's own key pair (zqtool keygen), then make.sh with
    // paths relative to that folder.
    const fs::path work = NewFolder("script_guide_example");
    const fs::path bin = fs::path(QV_ZQTOOL).parent_path();
    const std::string make = "cd '" + work.string() + "' && '" + std::string(QV_ZQTOOL) +
                             "' keygen --quiet -o mygame && bash '" + (example / "make.sh").string() + "' '" +
                             bin.string() + "' mygame-bin mygame 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const fs::path folder = work / "mygame-bin";
    ASSERT_TRUE(fs::exists(folder / "package.pub"));
    std::ofstream(folder / "events.txt")
        << "5 key Right down\n25 key Right up\n10 key space down\n12 key space up\n";
    RunResult run = RunProgramIn(folder, {"--log", "--input-events", (folder / "events.txt").string(),
                                          "--screenshot-at", "8,35", "--frames", "40"});
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("chimes so far: 0"), std::string::npos) << run.output;
    for (const char* bad : {"error", "did not load", "CompileFile", "could not be written"})
        EXPECT_EQ(run.output.find(bad), std::string::npos) << bad << " in:\n" << run.output;

    int w = 0, h = 0;
    std::vector<std::uint8_t> before, after;
    ASSERT_TRUE(ReadJpeg((folder / "ss/00001.jpg").string(), JCS_RGB, &w, &h, &before)) << run.output;
    ASSERT_TRUE(ReadJpeg((folder / "ss/00002.jpg").string(), JCS_RGB, &w, &h, &after)) << run.output;
    ASSERT_EQ(w, 1280);
    // The ball (a yellow disc of radius 30 from 640, 360) moved right about 20 steps of 6 pixels.
    auto at = [&](int x, int y) { return &after[(std::size_t(y) * w + x) * 3]; };
    const std::uint8_t* ball = at(760, 360);
    EXPECT_GT(ball[0], 200);
    EXPECT_GT(ball[1], 160);
    EXPECT_LT(ball[2], 110);
    const std::uint8_t* start = at(640, 360);
    EXPECT_LT(start[0] + start[1] + start[2], 60) << "the ball is still where it started";
    // The count as white text from the layer's place (40, 40), 32 pixels high: "chimes: 0" before
    // the chime, "chimes: 1" after it. The characters are drawn there and nowhere near; the
    // last one (8 half-width cells of 16 pixels on) changed, the ones before it did not.
    for (const auto* shot : {&before, &after}) {
        EXPECT_GT(BrightIn(*shot, w, 40, 40, 40 + 9 * 16, 72), 150) << "no text at the layer's place";
        EXPECT_EQ(BrightIn(*shot, w, 0, 0, 400, 36), 0) << "text above the layer's place";
        EXPECT_EQ(BrightIn(*shot, w, 0, 80, 400, 200), 0) << "text below the line";
    }
    const long digit = DifferenceIn(before, after, w, 40 + 8 * 16, 40, 40 + 9 * 16, 72);
    const long prefix = DifferenceIn(before, after, w, 40, 40, 40 + 7 * 16, 72);
    EXPECT_GT(digit, 20 * 16 * 32) << "the count's digit did not change";
    EXPECT_LT(prefix, digit / 4) << "the text before the count changed";

    // The chime was saved when it happened, though --frames ended the game; the next run reads it.
    ASSERT_TRUE(fs::exists(folder / "save/example.tbl")) << run.output;
    run = RunProgramIn(folder, {"--log", "--frames", "3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("chimes so far: 1"), std::string::npos) << run.output;

    // The package is signed with the game's own key: without its public key beside the program,
    // qavrin refuses it.
    fs::remove(folder / "package.pub");
    run = RunProgramIn(folder, {"--log", "--frames", "3"});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("chimes so far"), std::string::npos) << run.output;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

// The guide's code block that follows marker, without its fences; empty when there is none.
std::string CodeBlockAfter(const std::string& guide, const std::string& marker) {
    const std::string fence = "```sh\n";
    const auto at = guide.find(marker);
    const auto begin = at == std::string::npos ? at : guide.find(fence, at);
    const auto end = begin == std::string::npos ? begin : guide.find("```", begin + fence.size());
    if (end == std::string::npos) return {};
    return guide.substr(begin + fence.size(), end - begin - fence.size());
}

// The guide's own-key recipe typed as written, after the guide's qv and bin lines, in a folder
// outside the repository with HOME there: the game is signed with a new pair of its own and runs
// with that pair's package.pub (printing nothing without --log), and the program refuses the
// package when package.pub is the development pair's.
TEST(ScriptGuide, TheOwnKeyRecipeSignsWithANewPair) {
    const std::string guide = ReadText(fs::path(QV_SOURCE_DIR) / "docs/scripting.md");
    std::string recipe = CodeBlockAfter(guide, "**Which key.**");
    const std::string run = "mygame-bin/qavrin --log\n";
    ASSERT_GE(recipe.size(), run.size()) << "no own-key recipe after \"Which key.\"";
    ASSERT_EQ(recipe.substr(recipe.size() - run.size()), run) << recipe;
    recipe.resize(recipe.size() - run.size());  // the test runs the game itself, headless
    const std::string script = ReadText(fs::path(QV_SOURCE_DIR) / "docs/example/make.sh");
    const std::string from = "# --- as in the guide ---\n";
    const auto begin = script.find(from), end = script.find("# --- end ---");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end);
    EXPECT_NE(recipe.find(script.substr(begin + from.size(), end - begin - from.size())), std::string::npos)
        << "the recipe does not pack as the commands before it do:\n"
        << recipe;

    const fs::path work = NewFolder("script_guide_own_key");
    const fs::path home = work / "home";
    fs::create_directories(home);
    fs::create_directory_symlink(fs::path(QV_SOURCE_DIR) / "docs/example", work / "mygame");
    std::ofstream(work / "recipe.sh") << "set -eu\nqv='" << QV_SOURCE_DIR << "'\nbin='"
                                      << fs::path(QV_ZQTOOL).parent_path().string() << "'\n"
                                      << recipe;
    const std::string command =
        "cd '" + work.string() + "' && HOME='" + home.string() + "' bash recipe.sh > recipe.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(work / "recipe.txt") << "\n" << recipe;
    const fs::path folder = work / "mygame-bin";
    ASSERT_TRUE(fs::exists(home / "keys/mygame.key"));
    ASSERT_EQ(ReadText(folder / "package.pub"), ReadText(home / "keys/mygame.pub"));

    // The game runs with its own package.pub and prints nothing on stderr without --log: its
    // output is the one line the boot script writes on stdout.
    std::ofstream(folder / "events.txt")
        << "5 key Right down\n25 key Right up\n10 key space down\n12 key space up\n";
    RunResult game =
        RunProgramIn(folder, {"--input-events", (folder / "events.txt").string(), "--frames", "40"});
    ASSERT_FALSE(game.timedOut) << game.output;
    EXPECT_EQ(game.exitCode, 0) << game.output;
    EXPECT_EQ(game.output, "chimes so far: 0\n");
    EXPECT_TRUE(fs::exists(folder / "save/example.tbl")) << "the chime was not saved";

    // With the development pair's public key beside it, the program refuses the package.
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "tools/keys/dev-package.pub", folder / "package.pub",
                  fs::copy_options::overwrite_existing);
    game = RunProgramIn(folder, {"--frames", "3"});
    ASSERT_FALSE(game.timedOut) << game.output;
    EXPECT_EQ(game.exitCode, 1) << game.output;
    EXPECT_NE(game.output.find("package"), std::string::npos) << game.output;
    EXPECT_EQ(game.output.find("chimes so far"), std::string::npos) << game.output;
    if (!::testing::Test::HasFailure()) fs::remove_all(work);
}

}  // namespace
}  // namespace qavrin
