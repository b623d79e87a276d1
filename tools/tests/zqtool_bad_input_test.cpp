// Every zqtool subcommand answers bad input with a message naming the file and exit code 1;
// nothing ends as an uncaught exception.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "tools/tests/zqtool_run.h"

namespace {

class ZqtoolBadInput : public ZqtoolDirTest {};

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
        if (std::string(c.command) != "tabledump" && std::string(c.command) != "list") args += " " + P("out");
        const ToolRun r = Zqtool(args);
        if (c.message == nullptr) {
            EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(r.status)) << args << "\n" << r.out;
        EXPECT_EQ(WEXITSTATUS(r.status), 1) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("zqtool " + std::string(c.command) + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.command + std::string(".in")), std::string::npos) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << args << "\n" << r.out;
        EXPECT_EQ(r.out.find("terminate"), std::string::npos) << r.out;
    }
    const ToolRun seed = Zqtool("keygen --seed x1 -o " + P("k"));
    EXPECT_EQ(WEXITSTATUS(seed.status), 1) << seed.out;
    EXPECT_NE(seed.out.find("--seed wants a number"), std::string::npos) << seed.out;
}

}  // namespace
