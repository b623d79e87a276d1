// Every zqtool subcommand answers bad input with a message naming the file and exit code 1, and a
// bad command line with exit code 2; nothing ends as an uncaught exception.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/tests/zqtool_run.h"

namespace {

// Adds nothing to ZqtoolDirTest; it only groups these tests under one name, sharing its temporary
// directory and P.
class ZqtoolBadInput : public ZqtoolDirTest {};

// Each case's input is written to "<command>.in", so the message can be checked for that file
// name. A null message marks input that must succeed.
TEST_F(ZqtoolBadInput, EverySubcommandNamesTheFileAndExitsWithOne) {
    const struct {
        const char* command;  // run as "<command> <input> <output>"
        const char* input;
        const char* message;
    } cases[] = {
        {"material", R"({"values": [1e400, 0, 0]})", "a number is out of range"},
        {"material", R"({"colour": [0, 1e39, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]})",
         "colour[1]: a number out of the range of a float"},
        {"mesh", R"({"root": {"translate": [0, 1e400, 0]}})", "a number is out of range"},
        {"take3d", R"({"motions": [{"length": 1e400}], "root": {}})", "a number is out of range"},
        {"take", R"({"version": 1e400})", "a number is out of range"},
        {"take", R"({"version": -1e400})", "a number is out of range"},
        {"image", "not an image", "not an image the game reads"},
        {"compile", "local x = ;", "expression expected"},
        {"compile", "", nullptr},  // a valid, empty script
        {"tabledump", "\x05", "shorter than its 4-byte length"},
        {"tabledump", "\x05\x01\x01\x01garbage", "stream cut short"},
        {"list", "not a package", "not a package"},
    };
    for (const auto& c : cases) {
        const std::string in = P(std::string(c.command) + ".in");
        std::ofstream(in, std::ios::binary) << c.input;
        std::string args = std::string(c.command) + " " + in;
        // tabledump and list take only an input file; every other command here also takes an
        // output path.
        if (std::string(c.command) != "tabledump" && std::string(c.command) != "list") args += " " + P("out");
        const ToolRun r = Zqtool(args);
        if (c.message == nullptr) {
            EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
            continue;
        }
        // Asserted first, because after a crash or a signal WEXITSTATUS means nothing. The output
        // must also carry the "zqtool <command>: " prefix and the input's file name.
        ASSERT_TRUE(WIFEXITED(r.status)) << args << "\n" << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("zqtool " + std::string(c.command) + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.command + std::string(".in")), std::string::npos) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << args << "\n" << r.out;
        // "terminate" would appear if an exception escaped and the C++ runtime aborted the
        // program.
        EXPECT_EQ(r.out.find("terminate"), std::string::npos) << r.out;
    }
}

// A command line a command cannot run exits with 2, as zqtool's own bad command lines do, and says
// what is wrong; every command given no arguments at all prints its usage.
TEST_F(ZqtoolBadInput, ABadCommandLineExitsWithTwo) {
    // Every help line that starts with two spaces is taken as a command, named by the text up to
    // the next space. For example, "  take ..." gives "take", which run with no arguments must
    // print "zqtool take: usage: zqtool take ".
    const ToolRun all = ZqtoolHelp("--help");
    std::istringstream lines(all.out);
    std::vector<std::pair<std::string, std::string>> cases;  // arguments, part of the message
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        cases.push_back({name, "zqtool " + name + ": usage: zqtool " + name + " "});
    }
    // A floor on the number of commands found, so that a change in the help layout cannot quietly
    // shrink this test to a few cases.
    ASSERT_GE(cases.size(), 20u) << all.out;
    // Hand-written bad command lines, each with part of its expected message; "" runs zqtool with
    // no command at all.
    const std::vector<std::pair<std::string, std::string>> more = {
        {"", "usage: zqtool COMMAND"},
        {"frobnicate", "unknown command"},
        {"take " + P("one.json"), "usage: zqtool take"},
        {"keygen --seed x1 -o " + P("k"), "--seed wants a number"},
        {"keygen --bogus -o " + P("k"), "unexpected argument \"--bogus\""},
        {"keygen --ed25519 --seed 1 -o " + P("k"), "zqtool keygen: --seed makes package keys only"},
        {"pack --seed", "--seed needs a value"},
        {"list --bogus " + P("a.pak"), "unexpected argument \"--bogus\""},
        {"compile --bogus " + P("a.nut") + " " + P("a.cnut"), "unexpected argument \"--bogus\""},
        {"loop --start x --length 1 " + P("a.sfl"), "--start needs a whole number"},
        {"replay --dump --id x " + P("a.rep"), "--id needs a number"},
        {"update --dump", "usage: zqtool update"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    // Each line, whether from the help list or written by hand, must exit normally with status 2
    // and print its message.
    for (const auto& [args, message] : cases) {
        const ToolRun r = Zqtool(args);
        ASSERT_TRUE(WIFEXITED(r.status)) << args << "\n" << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(message), std::string::npos) << args << "\n" << r.out;
    }
}

}  // namespace
