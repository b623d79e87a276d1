// Runs the built zqtool program (QV_ZQTOOL) with arguments; stdout and stderr together. Also the
// fixture of a fresh temporary folder for the files a run reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ToolRun {
    int status;
    std::string out;
};

// env: "NAME=value " settings for this run only, put before the program in the shell command.
inline ToolRun Zqtool(const std::string& args, const std::string& env = "") {
    std::string cmd = env + QV_ZQTOOL + " " + args + " 2>&1";
    ToolRun r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

// A run whose arguments ask for a usage (--help), which main answers before any command runs. It
// skips ASan's poisoning of globals and its leak scan at exit, most of a sanitizer build's start-up;
// all it runs (start-up, main's look at the arguments) every other run checks in full.
inline ToolRun ZqtoolHelp(const std::string& args) {
    return Zqtool(args, "ASAN_OPTIONS=\"$ASAN_OPTIONS:report_globals=0:detect_leaks=0\" ");
}

// A temporary folder per test, removed with its contents afterwards.
class ZqtoolDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zqtool-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string P(const std::string& name) const { return (root_ / name).string(); }
    // A file below the folder, its folders made first.
    void Write(const std::string& rel, const std::string& data) const {
        std::filesystem::create_directories(std::filesystem::path(root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << data;
    }
    std::string Text(const std::string& rel) const {
        std::ifstream in(root_ / rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::uint8_t> Read(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path root_;
};
